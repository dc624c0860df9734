#pragma once

#include "outputformat.h" // OutputFormat: picked by --format or the extension

#include <QList>
#include <QString>
#include <QStringList>


// The settings of one command-line run, checked.
struct CliOptions
{
    QString seedsPath = QStringLiteral("-"); // "-": standard input
    QList<int> sources;                       // indexes into the source table
    int depth = 10;
    int quota = 10;
    int threads = 10;
    bool requireSeed = false;
    QString outPath;                          // "-": standard output
    OutputFormat format = OutputFormat::Text;
    bool csvRaw = false; // CSV cells that look like formulas written as stored
    bool quiet = false;

    // Laid over the options the window saved; see harvestOptionsFor().
    enum class Switch { Saved, On, Off };
    Switch modifiers = Switch::Saved;
    QString modifierFile; // empty: the saved patterns
    QString excludeFile;  // empty: the saved words
    int proxyMode = -1;   // an eProxyMode, or -1 for the saved choice
    QString proxyUrl;     // for kProxyUrl, checked
    QString market;       // "de-DE", checked; empty: the saved choice
    QString proxyFile;    // the proxy list for this run; empty: the saved choice
    int maxLength = -1;   // longest suggestion kept, checked; -1: the saved value
    Switch latinSpaces = Switch::Saved; // --spaces: On for latin, Off for none

    // What the program does: a harvest (new or resumed), or a look at the
    // history without asking anything.
    enum class Mode { Harvest, Resume, ListRuns, ExportRun };
    Mode mode = Mode::Harvest;
    qint64 runId = 0;    // --resume-run and --export-run; 0 with --resume: the latest
    QString dbPath;      // --db; empty: history.path of the settings
    bool noHistory = false;
    bool onlyNew = false; // write only words no earlier run holds
};

struct CliParse
{
    enum Action { Run, Help, Version, Fail };
    Action action = Fail;
    CliOptions options;
    QString error;     // for Fail: names the argument at fault
    QStringList notes; // settings that were adjusted, e.g. too many threads
};

// Reads the arguments (the program name first, as main() gets them).
// sourceNames are the display names of the source table in table order.
// Touches nothing outside: the seeds file and the output path are checked
// later.
CliParse parseCliArguments(const QStringList &arguments, const QStringList &sourceNames);

// The whole --help text, ending with a line feed.
QString cliHelpText();

// Why the output cannot go to `path` (an existing folder, a missing parent
// folder, a folder or file that cannot be written); empty when it can. To
// find out, a temporary file is created beside the path and removed.
QString outputPathProblem(const QString &path);
