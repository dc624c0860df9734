#include "replybench.h"

#include "benchoptions.h"
#include "enginetable.h"
#include "extraction.h"
#include "fetchtask.h"
#include "suggestserver.h"
#include "httprequest.h"
#include "measure.h"
#include "requesturl.h"
#include "responsedecoding.h"

#include <QDateTime>
#include <QTextCodec>
#include <QVector>

#include <algorithm>
#include <functional>

namespace {

struct TypicalReply
{
    tEngine engine;
    QByteArray body; // UTF-8, as the request hands it over
};

QVector<TypicalReply> fetchTypicalReplies(SuggestServer &server, const QString &keyword)
{
    const QString host = server.baseUrl();
    const QList<tEngine> engines = makeEngines([&host](const QString &key) {
        return key.endsWith(QLatin1String(".host")) ? host : QString();
    });
    QVector<TypicalReply> replies;
    for (const tEngine &engine : engines) {
        const QString url = buildRequestUrl(engine.url, keyword, QDateTime::currentMSecsSinceEpoch(),
                                            QDateTime::currentSecsSinceEpoch());
        HttpRequest request;
        request.setTimeout(10);
        request.setHeader(QStringLiteral("Referer"), refererFor(url));
        replies.append({engine, request.get(url)});
    }
    return replies;
}

// What fetchSuggestions does between the download and the merge.
QStringList extractFromBody(const TypicalReply &reply)
{
    const QString text = decodeReply(reply.body);
    if (hasEmptyDataMarker(text))
        return {};
    return extractCandidates(applyBlockPattern(text, reply.engine.blockPattern),
                             reply.engine.itemPattern);
}

// Thread CPU microseconds per call of work, over rounds calls.
double cpuMicrosPerCall(int rounds, const std::function<void()> &work)
{
    const std::int64_t start = threadCpuNanos();
    for (int i = 0; i < rounds; ++i)
        work();
    return double(threadCpuNanos() - start) / 1000.0 / rounds;
}

void runExtraction(const BenchOptions &options, const QVector<TypicalReply> &replies)
{
    double total = 0;
    double slowest = 0;
    QString slowestName;
    int candidates = 0;
    int silent = 0;
    for (const TypicalReply &reply : replies) {
        const int found = extractFromBody(reply).size();
        candidates += found;
        if (found == 0)
            ++silent;
        const double micros = cpuMicrosPerCall(options.replyRounds, [&reply] { extractFromBody(reply); });
        total += micros;
        if (micros > slowest) {
            slowest = micros;
            slowestName = reply.engine.name;
        }
    }
    printFigure(QStringLiteral("sources / suggestions found"),
                QStringLiteral("%1 / %2 (%3 sources found none)").arg(replies.size()).arg(candidates).arg(silent));
    printFigure(QStringLiteral("extraction, mean over sources"),
                QString::number(total / replies.size(), 'f', 1) + QStringLiteral(" us CPU per reply"));
    printFigure(QStringLiteral("extraction, slowest source"),
                QString::number(slowest, 'f', 1) + QStringLiteral(" us (") + slowestName + QLatin1Char(')'));
}

void runDecoding(const BenchOptions &options, const QVector<TypicalReply> &replies)
{
    // The reply with the most Chinese text, re-encoded as a GBK server would
    // send it.
    const auto nonAscii = [](const QByteArray &bytes) {
        return std::count_if(bytes.cbegin(), bytes.cend(), [](char c) { return (c & 0x80) != 0; });
    };
    const auto longest = std::max_element(replies.cbegin(), replies.cend(),
        [&nonAscii](const TypicalReply &a, const TypicalReply &b) { return nonAscii(a.body) < nonAscii(b.body); });
    const QByteArray utf8 = longest->body;
    const QByteArray gbk = QTextCodec::codecForName("GBK")->fromUnicode(QString::fromUtf8(utf8));

    const QMap<QByteArray, QByteArray> declaredGbk{{"Content-Type", "text/javascript; charset=GBK"}};
    const QMap<QByteArray, QByteArray> declaredUtf8{{"Content-Type", "text/javascript; charset=utf-8"}};
    const QMap<QByteArray, QByteArray> undeclared{{"Content-Type", "text/javascript"}};

    struct Case { QString label; const QMap<QByteArray, QByteArray> *headers; QByteArray body; };
    const Case cases[] = {
        {QStringLiteral("GBK declared in header"), &declaredGbk, gbk},
        {QStringLiteral("GBK undeclared (detection)"), &undeclared, gbk},
        {QStringLiteral("UTF-8 declared (no conversion)"), &declaredUtf8, utf8},
    };
    printFigure(QStringLiteral("decoded reply"),
                QStringLiteral("%1 bytes GBK, %2 bytes UTF-8 (%3)").arg(gbk.size()).arg(utf8.size())
                    .arg(longest->engine.name));
    for (const Case &c : cases) {
        const QByteArray once = convertToUtf8(c.body, decideCharset(*c.headers, c.body));
        const double micros = cpuMicrosPerCall(options.replyRounds, [&c] {
            convertToUtf8(c.body, decideCharset(*c.headers, c.body));
        });
        printFigure(QStringLiteral("decoding, ") + c.label,
                    QString::number(micros, 'f', 1) + QStringLiteral(" us CPU per reply")
                        + (once == utf8 ? QString() : QStringLiteral("  [result differs from the text!]")));
    }
}

} // namespace

void runReplyBench(const BenchOptions &options, SuggestServer &server)
{
    printHeading(QStringLiteral("Replies (%1 suggestions each, %2 timed passes)")
                     .arg(options.suggestions).arg(options.replyRounds));
    server.control(QStringLiteral("latency_ms=0"));
    const QVector<TypicalReply> replies = fetchTypicalReplies(server, QStringLiteral("手机壳"));
    runExtraction(options, replies);
    runDecoding(options, replies);
}
