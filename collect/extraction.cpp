#include "extraction.h"

#include "textutil.h"

bool hasEmptyDataMarker(const QString &reply)
{
    return reply.contains(QLatin1String(R"(,"data":[])"));
}

QString applyBlockPattern(const QString &reply, const QRegularExpression &pattern)
{
    if (pattern.pattern().isEmpty() || !pattern.isValid())
        return reply;
    QString text = reply;
    auto matches = pattern.globalMatch(reply);
    while (matches.hasNext())
        text = matches.next().captured(1);
    return text;
}

QString applyBlockPattern(const QString &reply, const QString &pattern)
{
    if (pattern.isEmpty())
        return reply;
    return applyBlockPattern(reply, QRegularExpression(pattern));
}

QString cleanCandidate(QString candidate, bool keepLatinSpaces)
{
    // Unescaping first: "\u003c/b\u003e" must go as "</b>" does, not lose
    // only its "/" and stay behind as "<b>".
    if (candidate.contains(QLatin1String("\\u")))
        candidate = unescapeUnicode(candidate);
    candidate.remove(QStringLiteral("<b>"));
    candidate.remove(QStringLiteral("</b>"));
    candidate.remove(QStringLiteral("<em>"));
    candidate.remove(QStringLiteral("</em>"));
    candidate.remove(QLatin1Char('/'));
    candidate.remove(QLatin1Char('\\'));
    // A line break or a zero inside a word would split a line of the text
    // export or cut the word short in every C string it passes.
    return applySpaceRules(candidate, keepLatinSpaces);
}

QStringList extractCandidates(const QString &text, const QRegularExpression &itemPattern,
                              const std::function<void(const QString &)> &onCandidate,
                              const std::atomic<bool> *cancel, const tTextRules &rules,
                              int *tooLong)
{
    QStringList candidates;
    if (tooLong)
        *tooLong = 0;
    if (!itemPattern.isValid())
        return candidates;
    auto matches = itemPattern.globalMatch(text);
    while (!(cancel && cancel->load()) && matches.hasNext()) {
        const QString candidate =
            cleanCandidate(matches.next().captured(1), rules.keepLatinSpaces);
        if (candidate.size() > rules.maxLength) {
            if (tooLong)
                ++*tooLong;
            continue;
        }
        candidates.append(candidate);
        if (onCandidate)
            onCandidate(candidate);
    }
    return candidates;
}

QStringList extractCandidates(const QString &text, const QString &itemPattern,
                              const std::function<void(const QString &)> &onCandidate,
                              const std::atomic<bool> *cancel, const tTextRules &rules,
                              int *tooLong)
{
    return extractCandidates(text, QRegularExpression(itemPattern), onCandidate, cancel, rules,
                             tooLong);
}

namespace {

QRegularExpression compiledOr(const QRegularExpression &compiled, const QString &pattern)
{
    // Comparing the texts costs far less than a compilation and keeps a
    // stale expression from ever being used.
    if (compiled.pattern() == pattern)
        return compiled;
    return QRegularExpression(pattern);
}

} // namespace

QRegularExpression itemExpressionOf(const tEngine &engine)
{
    return compiledOr(engine.itemRe, engine.itemPattern);
}

QRegularExpression blockExpressionOf(const tEngine &engine)
{
    return compiledOr(engine.blockRe, engine.blockPattern);
}
