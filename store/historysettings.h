#pragma once

#include <QString>
#include <QVariant>

#include <functional>

// Where the history lives and whether it is kept. Read from the settings
// store (organisation Vellmark, application S7) under these keys; a missing
// or unusable value means the default.
extern const QString kHistoryPathKey;    // "history.path": the database file; a relative
                                         // path is taken from the default folder
extern const QString kHistoryEnabledKey; // "history.enabled": true/false, default true

struct HistorySettings
{
    bool enabled = true;
    QString path; // never empty after reading: the default file when unset
};

// harvests.sqlite in the per-user data folder of Vellmark/S7
// (~/.local/share/Vellmark/S7/ on Linux, $XDG_DATA_HOME when set). Built
// from the generic data folder so that it does not depend on the names the
// running program gave itself (the command line calls itself lexifold-cli).
QString defaultHistoryPath();

HistorySettings readHistorySettings(const std::function<QVariant(const QString &)> &readSetting);
// The same from the program's own settings store.
HistorySettings readHistorySettings();
