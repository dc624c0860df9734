/*
 * Carries one request from keyword to stored words. fetchSuggestions checks the quota, builds the
 * URL and lets download run the transfer, then takes the decoded reply through the marker test,
 * the block pattern, the item pattern and the merge. One FetchResult is filled along the way; an
 * early return leaves the later fields at their defaults, and outcomeOf and retryAfterMsOf read
 * the result afterwards. The cancel flag is looked at again after the transfer and after the
 * extraction, and a cancel seen there ends the fetch before the merge.
 */
#include "fetchtask.h"

#include "extraction.h"
#include "httprequest.h"
#include "merge.h"
#include "requesturl.h"
#include "responsedecoding.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>

// On by default; QT_LOGGING_RULES="lexifold.fetch.debug=false" turns the
// lines off, and qCDebug then builds none of them.
Q_LOGGING_CATEGORY(lcFetch, "lexifold.fetch")

namespace {

constexpr int kDiagnosticChars = 1000;

// Words from replies as the diagnostic lines show them.
QStringList escapedWords(const QStringList &words)
{
    QStringList shown;
    shown.reserve(words.size());
    for (const QString &word : words)
        shown.append(escapeControlCharacters(word));
    return shown;
}

bool isCancelled(const FetchContext &ctx)
{
    // Without a flag the fetch cannot be cancelled.
    return ctx.cancel && ctx.cancel->load();
}

// Why a reply cannot be used; empty when it can.
QString failureOf(const HttpRequest &request)
{
    // The transfer is judged before the status, since a reply can start with 200 and still break
    // off. The fallback text matters: an empty string would mean the reply is usable.
    if (request.bodyTooLarge() || request.curlCode() != 0)
        return request.errorText().isEmpty() ? QStringLiteral("transfer failed")
                                             : request.errorText();
    const int status = request.statusCode();
    if (status < 200 || status > 299)
        return QStringLiteral("HTTP %1").arg(status);
    return QString();
}

QString download(const QString &url, const FetchContext &ctx, FetchResult &result)
{
    QElapsedTimer clock;
    clock.start();
    HttpRequest request;
    request.setCancelFlag(ctx.cancel);
    request.setTimeout(ctx.net.timeoutSeconds);
    request.setConnectTimeout(ctx.net.connectTimeoutSeconds);
    request.setStallTimeout(ctx.net.stallTimeoutSeconds);
    request.setMaxBodyBytes(ctx.net.maxReplyBytes);
    request.setReplyBudget(ctx.net.replyBudgetBytes);
    // Called with an empty proxy too: that asks for a direct connection, while leaving the call
    // out lets the environment decide.
    if (!ctx.proxyFromEnvironment)
        request.setProxyUrl(ctx.proxy);
    if (!ctx.proxyUserPwd.isEmpty())
        request.setProxyUserPwd(ctx.proxyUserPwd);
    request.setHeader(QStringLiteral("Referer"), refererFor(url));
    const QByteArray body = request.get(url);

    // The figures are copied before the failure check, so a failed fetch still reports its time,
    // codes and Retry-After.
    result.elapsedMs = clock.elapsed();
    result.curlCode = request.curlCode();
    // A negative status becomes 0, which FetchResult uses for no response.
    result.httpStatus = qMax(0, request.statusCode());
    result.tooBig = request.bodyTooLarge();
    // The flag is read as well, to catch a cancel that came once the transfer was over.
    result.cancelled = request.cancelled() || isCancelled(ctx);
    result.retryAfter = headerIgnoringCase(request.finalResponseHeaders(), "Retry-After");
    result.failure = failureOf(request);
    // The caller must look at failure and cancelled first, as a good reply can be empty too.
    if (!result.failure.isEmpty() || result.cancelled)
        return QString();
    return decodeReply(body);
}

} // namespace

QString decodeReply(const QByteArray &body)
{
    // indexOf gives -1 when there is no zero byte, and then the whole body is decoded.
    const int end = body.indexOf('\0');
    return QString::fromUtf8(body.constData(), end < 0 ? body.size() : end);
}

QString escapeControlCharacters(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Line breaks and tabs are escaped as well, so a reply stays on one log line. The code is
        // padded to two digits: 0x07 becomes \x07.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            escaped += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

QString diagnosticText(const QString &text)
{
    if (text.size() <= kDiagnosticChars)
        return escapeControlCharacters(text);
    // Cut first, escaped second: the work stays bounded, but the result can be longer than the
    // limit, as one control character turns into four. The total given is the length before
    // escaping.
    return escapeControlCharacters(text.left(kDiagnosticChars))
           + QStringLiteral("…（共 %1 字符）").arg(text.size());
}

FetchResult fetchSuggestions(const tEngine &engine, const QString &keyword, KeywordStore &store,
                             const FetchContext &ctx)
{
    FetchResult result;
    // Needs both a cap and a seed to merge as. The result returned here would classify as Empty,
    // so callers must test skipped before asking for an outcome.
    if (ctx.quotaCap >= 0 && !ctx.mergeAs.isEmpty()
        && seedCounterFor(store, ctx.mergeAs) >= ctx.quotaCap) {
        result.skipped = true;
        return result;
    }
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const qint64 s = QDateTime::currentSecsSinceEpoch();
    const QString url = buildRequestUrl(ctx.urlTemplate.isEmpty() ? engine.url : ctx.urlTemplate,
                                        keyword, ms, s);

    const QString reply = download(url, ctx, result);
    // Tested before failure because an aborted transfer can set both, and a cancel is not to be
    // logged as a failed request.
    if (result.cancelled)
        return result;
    if (!result.failure.isEmpty()) {
        qCDebug(lcFetch).noquote() << escapeControlCharacters(keyword)
                                   << escapeControlCharacters(engine.name) << "失败"
                                   << escapeControlCharacters(result.failure);
        return result;
    }
    // Judged on the whole reply, not on what the block pattern leaves, so a page with text but no
    // items ends as NoMatch.
    result.hasContent = !reply.isEmpty();

    if (hasEmptyDataMarker(reply)) {
        result.emptyMarker = true;
        qCDebug(lcFetch).noquote() << escapeControlCharacters(keyword)
                                   << escapeControlCharacters(engine.name) << "无结果"
                                   << diagnosticText(reply);
        return result;
    }

    // Patterns compiled once per source, shared by every task.
    const QString text = applyBlockPattern(reply, blockExpressionOf(engine));
    const QStringList candidates = extractCandidates(
        text, itemExpressionOf(engine),
        [&ctx](const QString &candidate) {
            if (ctx.showSample && !isCancelled(ctx))
                ctx.showSample(candidate);
        },
        ctx.cancel, ctx.text, &result.tooLong);
    // The extraction was given the flag too and its list may be incomplete, so it is dropped
    // rather than merged.
    if (isCancelled(ctx)) {
        result.cancelled = true;
        return result;
    }
    result.itemCount = candidates.size();

    tMergeRules rules;
    rules.requireRoot = ctx.requireRoot && ctx.requireRoot();
    rules.exclude = ctx.exclude;
    // The cap goes to the merge as well: other tasks may have added words for the seed since the
    // check at the top. A plain keyword is merged without a cap.
    rules.quotaCap = ctx.mergeAs.isEmpty() ? -1 : ctx.quotaCap;
    rules.keepLatinSpaces = ctx.text.keepLatinSpaces;
    rules.source = ctx.sourceIndex;
    const tMergeCount merged =
        mergeCandidates(store, ctx.mergeAs.isEmpty() ? keyword : ctx.mergeAs, candidates, rules,
                        ctx.runId);
    result.added = merged.added;
    // The total is atomic because fetches on several threads add to it.
    if (ctx.excluded && merged.excluded > 0)
        *ctx.excluded += merged.excluded;

    qCDebug(lcFetch).noquote() << escapeControlCharacters(keyword)
                               << escapeControlCharacters(engine.name) << "获取到" << candidates.size()
                               << escapedWords(candidates) << diagnosticText(text);
    return result;
}

// With itemCount 0 and tooLong 3 the sum is 3, which gives Ok instead of NoMatch.
FetchOutcome outcomeOf(const FetchResult &result)
{
    // Items dropped as too long still show that the patterns fit the reply.
    return classifyFetch(result.curlCode, result.httpStatus, result.tooBig, result.cancelled,
                         result.hasContent, result.itemCount + result.tooLong,
                         result.emptyMarker);
}

qint64 retryAfterMsOf(const FetchResult &result, qint64 nowEpochMs)
{
    // The header is stored whatever the status was; whether it counts is decided only here. A date
    // in it is measured against the caller's clock.
    return retryAfterFor(result.httpStatus, result.retryAfter, nowEpochMs);
}
