#include "extraction.h"

#include "textutil.h"

#include <QRegularExpression>

bool hasEmptyDataMarker(const QString &reply)
{
    return reply.contains(QLatin1String(R"(,"data":[])"));
}

QString applyBlockPattern(const QString &reply, const QString &pattern)
{
    if (pattern.isEmpty())
        return reply;
    const QRegularExpression re(pattern);
    if (!re.isValid())
        return reply;
    QString text = reply;
    auto matches = re.globalMatch(reply);
    while (matches.hasNext())
        text = matches.next().captured(1);
    return text;
}

QString cleanCandidate(QString candidate)
{
    candidate.remove(QStringLiteral("<b>"));
    candidate.remove(QStringLiteral("</b>"));
    if (candidate.contains(QLatin1String("\\u")))
        candidate = unescapeUnicode(candidate);
    candidate.remove(QStringLiteral("<em>"));
    candidate.remove(QStringLiteral("</em>"));
    candidate.remove(QLatin1Char('/'));
    candidate.remove(QLatin1Char('\\'));
    candidate.remove(QLatin1Char(' '));
    return candidate;
}

QStringList extractCandidates(const QString &text, const QString &itemPattern,
                              const std::function<void(const QString &)> &onCandidate)
{
    QStringList candidates;
    const QRegularExpression re(itemPattern);
    if (!re.isValid())
        return candidates;
    auto matches = re.globalMatch(text);
    while (matches.hasNext()) {
        const QString candidate = cleanCandidate(matches.next().captured(1));
        if (candidate.size() > kMaxSuggestionLength)
            continue;
        candidates.append(candidate);
        if (onCandidate)
            onCandidate(candidate);
    }
    return candidates;
}
