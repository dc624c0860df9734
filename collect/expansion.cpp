/*
 * Supplies modifier patterns and turns a seed and its patterns into extra queries.
 * splitNonBlankLines makes a list out of edited text and validateModifierPatterns explains what is
 * wrong with one. expandQueries does not depend on that check, since it skips unusable patterns
 * itself.
 */
#include "expansion.h"

#include <QSet>

// A const at namespace scope is local to its source file by default; the extern declaration in the
// header makes this one visible elsewhere.
const QChar kSeedMark = QLatin1Char('*');

QStringList defaultModifierPatterns()
{
    QStringList patterns;
    patterns.reserve(26 + 10 + 7);
    for (char c = 'a'; c <= 'z'; ++c)
        patterns << QStringLiteral("* ") + QLatin1Char(c);
    for (char c = '0'; c <= '9'; ++c)
        patterns << QStringLiteral("* ") + QLatin1Char(c);
    patterns << QStringLiteral("*怎么") << QStringLiteral("*什么") << QStringLiteral("*哪个")
             << QStringLiteral("*多少钱") << QStringLiteral("*推荐") << QStringLiteral("怎么*")
             << QStringLiteral("为什么*");
    return patterns;
}

QStringList expandQueries(const QString &seed, const QStringList &patterns)
{
    const QString bareSeed = seed.trimmed();
    QStringList queries;
    if (bareSeed.isEmpty())
        return queries;
    QSet<QString> seen;
    // Entered first so that a pattern of "*" alone does not ask for the seed again.
    seen.insert(bareSeed);
    for (const QString &pattern : patterns) {
        if (!pattern.contains(kSeedMark))
            continue;
        QString query = pattern;
        // For the seed " tea ", the patterns "* a", "*" and "* a " give only "tea a": the second
        // equals the seed and the third repeats the first once trimmed.
        query.replace(kSeedMark, bareSeed);
        query = query.trimmed();
        // The comparison is case-sensitive, so "tea A" and "tea a" are both kept.
        if (query.isEmpty() || seen.contains(query))
            continue;
        seen.insert(query);
        queries << query;
    }
    return queries;
}

QStringList splitNonBlankLines(const QString &text)
{
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    return lines;
}

QString validateModifierPatterns(const QStringList &patterns)
{
    // An empty list passes; it simply adds no queries.
    if (patterns.size() > kMaxModifierPatterns)
        return QStringLiteral("扩展词最多 %1 个，现有 %2 个")
            .arg(kMaxModifierPatterns)
            .arg(patterns.size());
    for (const QString &pattern : patterns) {
        // Checked before the missing mark, so a pattern with both faults is reported as too long,
        // and only its first 10 units are quoted.
        if (pattern.size() > kMaxModifierPatternLength)
            return QStringLiteral("扩展词“%1…”超过 %2 个字")
                .arg(pattern.left(10))
                .arg(kMaxModifierPatternLength);
        if (!pattern.contains(kSeedMark))
            return QStringLiteral("扩展词“%1”里没有 *（* 代表原词）").arg(pattern);
    }
    return QString();
}
