#pragma once

#include "clioptions.h"
#include "harvestoptions.h"

#include <QString>
#include <QStringList>

// Bound of a --modifier-file or --exclude-file: far above what the pattern
// and word limits allow, small enough to refuse a wrong file at once.
constexpr qint64 kMaxListFileBytes = 1024 * 1024;

struct ListFile
{
    bool ok = false;
    QStringList lines; // trimmed, blank ones dropped
    QString error;     // why not ok, without the file's name
};

// A list file: UTF-8 text, a leading byte order mark ignored, one entry per
// line, each trimmed, blank lines dropped. Reads at most maxBytes; a larger
// file (or pipe) is refused.
ListFile readListFile(const QString &path, qint64 maxBytes = kMaxListFileBytes);

struct HarvestOptionsChoice
{
    bool ok = false;
    tHarvestOptions options;
    QString error; // names the argument at fault
};

// The saved options with the command line's choices laid over them; the
// files named by --modifier-file and --exclude-file are read here. Not ok
// when the proxy that would be used cannot be (proxyRefusal).
HarvestOptionsChoice harvestOptionsFor(const CliOptions &cli, const tHarvestOptions &saved);

// One line for the start of a run, e.g. "modifiers on (3 patterns),
// 2 exclusion words, words up to 25 characters, Latin spaces kept,
// proxy none".
QString harvestOptionsSummary(const tHarvestOptions &options);
