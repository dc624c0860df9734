/*
 * Compares the keys stored in the settings file with the known ones and words one plain-text log
 * line about the rest, in stored order.
 */
#include "settingskeys.h"

#include <QSet>

const QString kOnlyNewWordsKey = QStringLiteral("history.onlyNew");

namespace {

// The file is the user's: a line about it stays short however it looks.
constexpr int kKeysNamed = 10;
// Counted in UTF-16 units before the ellipsis: a 61-unit key shows 60 of them.
constexpr int kKeyChars = 60;

QString shown(const QString &key)
{
    QString text = key.left(kKeyChars);
    if (key.size() > kKeyChars)
        text += QStringLiteral("…");
    // A control character must not break the log line.
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QChar(0xFFFD);
    }
    return QStringLiteral("“") + text + QStringLiteral("”");
}

} // namespace

QString unknownSettingsWarning(const QStringList &storedKeys, const QStringList &knownKeys,
                               const QString &settingsPath)
{
    // Matching is exact, case included.
    const QSet<QString> known(knownKeys.cbegin(), knownKeys.cend());
    QStringList unknown;
    for (const QString &key : storedKeys) {
        if (!known.contains(key))
            unknown.append(key);
    }
    if (unknown.isEmpty())
        return QString();
    QStringList named;
    for (int i = 0; i < unknown.size() && i < kKeysNamed; ++i)
        named.append(shown(unknown.at(i)));
    QString list = named.join(QStringLiteral("、"));
    // With 12 unknown keys, 10 are named and the suffix gives 12, the total.
    if (unknown.size() > kKeysNamed)
        list += QStringLiteral(" 等 %1 个").arg(unknown.size());
    // The two-string arg() fills both places in one pass, so a "%2" inside a key stays text.
    return QStringLiteral("设置文件中有不认识的键，已忽略：%1（%2；来源设置的写法见 "
                          "docs/source-settings.md）")
        .arg(list, settingsPath);
}
