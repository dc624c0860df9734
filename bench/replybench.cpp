/*
 * Times what happens to a suggestion reply after its download: charset decoding, extraction of the
 * candidates and unescaping. One reply per source is fetched from the local server first, and all
 * timing then works on these stored bytes, so network and server cost stay out of the figures. The
 * times are CPU time of the calling thread, averaged over many calls. Beside the timing, the
 * results are compared with a second path or a known text, and a mismatch is printed next to the
 * figure it belongs to.
 */
#include "replybench.h"

#include "benchoptions.h"
#include "enginetable.h"
#include "extraction.h"
#include "fetchtask.h"
#include "suggestserver.h"
#include "httprequest.h"
#include "measure.h"
#include "requesturl.h"
#include "targets.h"
#include "responsedecoding.h"
#include "textutil.h"

#include <QDateTime>
#include <QTextCodec>
#include <QVector>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Keeps the source together with its reply, since extraction needs that source's patterns and
// decoding the headers that came with the body.
struct TypicalReply
{
    tEngine engine;
    QByteArray body;       // UTF-8, as the request hands it over
    QByteArray rawHeaders; // the header block as received
};

QVector<TypicalReply> fetchTypicalReplies(SuggestServer &server, const QString &keyword)
{
    const QString host = server.baseUrl();
    // Points the sources at the local server: a key ending in ".host" gets its base address, any
    // other key a null string.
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
        const QByteArray body = request.get(url);
        // Stored whatever the body holds, so there is one entry per source and a source without
        // suggestions still counts in the figures. The headers can be read only after get() has
        // run.
        replies.append({engine, body, request.rawHeaders()});
    }
    return replies;
}

// What fetchSuggestions does between the download and the merge, with the
// source's patterns compiled once (compiled) or from their texts per call.
QStringList extractFromBody(const TypicalReply &reply, bool compiled)
{
    const QString text = decodeReply(reply.body);
    // Leaves before any pattern is applied, so for such a reply both variants cost the same and
    // return an empty list.
    if (hasEmptyDataMarker(text))
        return {};
    // Both branches have to give the same list; runExtraction compares them for each source and
    // reports how many differ.
    if (compiled)
        return extractCandidates(applyBlockPattern(text, blockExpressionOf(reply.engine)),
                                 itemExpressionOf(reply.engine));
    return extractCandidates(applyBlockPattern(text, reply.engine.blockPattern),
                             reply.engine.itemPattern);
}

// Thread CPU microseconds per call of work, over rounds calls.
double cpuMicrosPerCall(int rounds, const std::function<void()> &work)
{
    // The cost of calling through std::function is part of the result. 2,000,000 ns over 500
    // rounds gives 4 us per call; rounds must be above zero.
    const std::int64_t start = threadCpuNanos();
    for (int i = 0; i < rounds; ++i)
        work();
    return double(threadCpuNanos() - start) / 1000.0 / rounds;
}

// Sorts its own copy, so the caller's values keep the order of the sources. An even count takes
// the mean of the middle two: 1, 2, 3, 10 gives 2.5. The list must not be empty, as there would be
// no middle element to read.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

QString micros(double value)
{
    return QString::number(value, 'f', 1) + QStringLiteral(" us");
}

void runExtraction(const BenchOptions &options, const QVector<TypicalReply> &replies, Targets &targets)
{
    int candidates = 0;
    int silent = 0;
    int differing = 0;
    std::vector<double> compiledMicros;
    std::vector<double> textMicros;
    QString slowestName;
    for (const TypicalReply &reply : replies) {
        // Called once outside the timing, so the cost of a first call stays out of the figure and
        // the list is at hand for counting and comparing.
        const QStringList found = extractFromBody(reply, true);
        candidates += found.size();
        if (found.isEmpty())
            ++silent;
        if (found != extractFromBody(reply, false))
            ++differing;
        compiledMicros.push_back(
            cpuMicrosPerCall(options.replyRounds, [&reply] { extractFromBody(reply, true); }));
        textMicros.push_back(
            cpuMicrosPerCall(options.replyRounds, [&reply] { extractFromBody(reply, false); }));
        // The new value is already in the vector, so this holds when it is the highest so far or
        // equals it; in a tie the later source gives the name.
        if (compiledMicros.back() >= *std::max_element(compiledMicros.cbegin(), compiledMicros.cend()))
            slowestName = reply.engine.name;
    }
    double total = 0;
    for (double value : compiledMicros)
        total += value;
    printFigure(QStringLiteral("sources / suggestions found"),
                QStringLiteral("%1 / %2 (%3 sources found none)").arg(replies.size()).arg(candidates).arg(silent)
                    + (differing ? QStringLiteral("  [%1 sources differ between the paths!]").arg(differing)
                                 : QString()));
    printFigure(QStringLiteral("extraction per reply (median over the %1 sources)").arg(replies.size()),
                micros(median(compiledMicros)) + QStringLiteral(" CPU, patterns compiled once"));
    // The median is judged rather than the mean, so a few slow sources cannot decide the target
    // alone; they show in the mean and the slowest figure below.
    targets.add(QStringLiteral("extraction per reply, median over the sources"),
                micros(median(compiledMicros)), QStringLiteral("≤ 10 us"), median(compiledMicros) <= 10.0);
    printFigure(QStringLiteral("  same, compiling the patterns per call"),
                micros(median(textMicros)) + QStringLiteral(" CPU (the former way)"));
    printFigure(QStringLiteral("extraction, mean over sources"),
                micros(total / replies.size()) + QStringLiteral(" CPU per reply"));
    printFigure(QStringLiteral("extraction, slowest source"),
                micros(*std::max_element(compiledMicros.cbegin(), compiledMicros.cend()))
                    + QStringLiteral(" (") + slowestName + QLatin1Char(')'));
}

// Header lines, charset decision and conversion: what the request does with
// every reply once the transfer is done.
QByteArray decodeResponse(const QByteArray &rawHeaders, const QByteArray &body)
{
    const tReplyHeaders headers = parseHeaderLines(rawHeaders);
    return convertToUtf8(body, decideCharset(headers.finalHeaders, body));
}

void runDecoding(const BenchOptions &options, const QVector<TypicalReply> &replies, Targets &targets)
{
    // The reply with the most Chinese text, re-encoded as a GBK server would
    // send it.
    const auto nonAscii = [](const QByteArray &bytes) {
        // Every byte of a multi-byte UTF-8 character has its top bit set, so this counts bytes:
        // "手机壳" counts 9.
        return std::count_if(bytes.cbegin(), bytes.cend(), [](char c) { return (c & 0x80) != 0; });
    };
    // Needs at least one reply, because the result is dereferenced without a check for the end.
    const auto longest = std::max_element(replies.cbegin(), replies.cend(),
        [&nonAscii](const TypicalReply &a, const TypicalReply &b) { return nonAscii(a.body) < nonAscii(b.body); });
    const QByteArray utf8 = longest->body;
    // Gives the same text in fewer bytes, as a common Chinese character takes two in GBK and three
    // in UTF-8: "手机壳" shrinks from 9 to 6.
    const QByteArray gbk = QTextCodec::codecForName("GBK")->fromUnicode(QString::fromUtf8(utf8));

    // What a real service sends along with a UTF-8 suggestion reply.
    const QByteArray serviceHeaders(
        "HTTP/1.1 200 OK\r\nServer: nginx\r\nDate: Tue, 11 Jun 2024 08:00:00 GMT\r\n"
        "Content-Type: application/json; charset=utf-8\r\nContent-Length: 1253\r\n"
        "Connection: keep-alive\r\nVary: Accept-Encoding\r\nCache-Control: no-cache, no-store\r\n"
        "Access-Control-Allow-Origin: *\r\nX-Request-Id: 8b06e1f4a27c45d39e5b0c81d6f2a4e7\r\n"
        "Strict-Transport-Security: max-age=31536000\r\nX-Cache: MISS\r\n\r\n");
    // Names no charset, so the decision has only the body to go by; the next block declares it,
    // and the two cases differ in nothing else.
    const QByteArray headerOnly("HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\n\r\n");
    const QByteArray declaredGbk("HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=GBK\r\n\r\n");

    struct Case { QString label; QByteArray rawHeaders; QByteArray body; };
    // The blank line that ends a header block is taken off the count: serviceHeaders has 13 line
    // ends and is labelled with 12 lines, the status line included.
    const Case cases[] = {
        {QStringLiteral("UTF-8 decoding per reply (%1 header lines)")
             .arg(serviceHeaders.count('\n') - 1), serviceHeaders, utf8},
        {QStringLiteral("  same, the fixture's %1 header lines")
             .arg(longest->rawHeaders.count('\n') - 1), longest->rawHeaders, utf8},
        {QStringLiteral("decoding, GBK declared in header"), declaredGbk, gbk},
        {QStringLiteral("decoding, GBK undeclared (detection)"), headerOnly, gbk},
    };
    printFigure(QStringLiteral("decoded reply"),
                QStringLiteral("%1 bytes GBK, %2 bytes UTF-8 (%3)").arg(gbk.size()).arg(utf8.size())
                    .arg(longest->engine.name));
    for (const Case &c : cases) {
        // Each case carries the same text, so whatever the charset and headers, the result must
        // equal the UTF-8 body.
        const QByteArray once = decodeResponse(c.rawHeaders, c.body);
        // Ten times the passes of the extraction, which steadies the average of a call this short.
        const double perCall = cpuMicrosPerCall(options.replyRounds * 10, [&c] {
            decodeResponse(c.rawHeaders, c.body);
        });
        // Compares addresses to pick the first case, which works only because the loop variable is
        // a reference into the array.
        if (&c == &cases[0])
            targets.add(QStringLiteral("UTF-8 decoding per reply"), micros(perCall), QStringLiteral("≤ 3 us"),
                        perCall <= 3.0);
        printFigure(c.label, micros(perCall) + QStringLiteral(" CPU per reply")
                                 + (once == utf8 ? QString() : QStringLiteral("  [result differs from the text!]")));
    }
}

// Escape-only text of 80,000 "\u0041": the worst case a reply can bring.
void runUnescape()
{
    // Six characters for each escape make 480,000 in all, which the label shows as 480 KB.
    QString text;
    for (int i = 0; i < 80000; ++i)
        text += QLatin1String("\\u0041");
    std::vector<double> millis;
    bool right = true;
    for (int round = 0; round < 15; ++round) {
        const std::int64_t start = threadCpuNanos();
        // The call stands left of the &&, so it still runs in every round after a wrong result;
        // the other way round, later rounds would time nothing. Building and comparing the
        // expected text is part of the measured time.
        right = unescapeUnicode(text) == QString(80000, QLatin1Char('A')) && right;
        millis.push_back(double(threadCpuNanos() - start) / 1e6);
    }
    printFigure(QStringLiteral("unescapeUnicode, %1 KB escape-only text").arg(text.size() / 1000),
                QString::number(median(millis), 'f', 2) + QStringLiteral(" ms CPU (median of 15)")
                    + (right ? QString() : QStringLiteral("  [wrong result!]")));
}

} // namespace

void runReplyBench(const BenchOptions &options, SuggestServer &server, Targets &targets)
{
    printHeading(QStringLiteral("Replies (%1 suggestions each, %2 timed passes)")
                     .arg(options.suggestions).arg(options.replyRounds));
    // Takes the server's reply delay away, so fetching one reply from each source in turn does not
    // hold up the section.
    server.control(QStringLiteral("latency_ms=0"));
    const QVector<TypicalReply> replies = fetchTypicalReplies(server, QStringLiteral("手机壳"));
    runExtraction(options, replies, targets);
    runDecoding(options, replies, targets);
    runUnescape();
}
