#include "fetchtask.h"

#include "extraction.h"
#include "httprequest.h"
#include "merge.h"
#include "requesturl.h"

#include <QDateTime>
#include <QDebug>

namespace {

bool isCancelled(const FetchContext &ctx)
{
    return ctx.cancel && ctx.cancel->load();
}

QByteArray download(const QString &url, const FetchContext &ctx)
{
    HttpRequest request;
    request.setCancelFlag(ctx.cancel);
    request.setTimeout(ctx.timeoutSeconds);
    request.setHeader(QStringLiteral("Referer"), refererFor(url));
    return request.get(url);
}

} // namespace

QString decodeReply(const QByteArray &body)
{
    const int end = body.indexOf('\0');
    return QString::fromUtf8(body.constData(), end < 0 ? body.size() : end);
}

void fetchSuggestions(const tEngine &engine, const QString &keyword, KeywordStore &store,
                      const FetchContext &ctx)
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const qint64 s = QDateTime::currentSecsSinceEpoch();
    const QString url = buildRequestUrl(engine.url, keyword, ms, s);

    const QString reply = decodeReply(download(url, ctx));
    if (isCancelled(ctx))
        return;

    if (hasEmptyDataMarker(reply)) {
        qDebug().noquote() << keyword << engine.name << "无结果" << reply;
        return;
    }

    const QString text = applyBlockPattern(reply, engine.blockPattern);
    const QStringList candidates =
        extractCandidates(text, engine.itemPattern, [&ctx](const QString &candidate) {
            if (ctx.showSample && !isCancelled(ctx))
                ctx.showSample(candidate);
        });
    if (isCancelled(ctx))
        return;

    const bool requireRoot = ctx.requireRoot && ctx.requireRoot();
    mergeCandidates(store, keyword, candidates, requireRoot, ctx.runId);

    qDebug().noquote() << keyword << engine.name << "获取到" << candidates.size() << candidates
                       << text;
}
