#pragma once

#include <QString>
#include <QStringList>

// 只要新词 (the options dialog): exports write only the words that no
// earlier run of the history holds. "history.onlyNew", true/false, default
// false.
extern const QString kOnlyNewWordsKey;

// A log line about keys in the settings file that name no setting of the
// program (a misspelt source key, say, which would otherwise be ignored
// without a word); empty when every key is known. Names at most a few of
// them, each cut short, with how many there are.
QString unknownSettingsWarning(const QStringList &storedKeys, const QStringList &knownKeys,
                               const QString &settingsPath);
