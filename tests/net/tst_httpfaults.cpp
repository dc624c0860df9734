// Hostile and broken servers: oversized and endless replies, resets,
// stalls, redirect loops and foreign schemes, and redirects whose blocks
// disagree about the charset. Every such transfer must end quickly, keep
// memory bounded and hand back nothing.

#include "httpfixture.h"
#include "httprequest.h"
#include "responsedecoding.h"

#include <QElapsedTimer>
#include <QtTest>

#include <curl/curl.h>

namespace {

// What the endless replies may add to the peak resident size.
constexpr qint64 kMemoryAllowanceKiB = 64 * 1024;

// Negative, so it cannot be mistaken for a real cap; 0 is one, and a row below uses it.
constexpr qint64 kDefaultCap = -1; // leave setMaxBodyBytes alone

// Expected texts are taken from libcurl itself, so they follow the wording of the library in use.
QString curlText(int code)
{
    return QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
}

// What the charset routes are expected to deliver. GBK has the é as well as the Chinese
// characters, so one text serves the gbk row and the UTF-8 rows.
const QString kCharsetText = QStringLiteral("café 关键词建议");

// A suggestion reply long enough that a cut one still unpacks to words.
QByteArray suggestionReply()
{
    // Comes to 3316 bytes: 18 for the start, 3290 for the 200 numbered words and 8 for the end. It
    // must stay below the 5000 that the shortPath() rows declare.
    QByteArray reply = R"({"code":0,"data":[)";
    for (int i = 0; i < 200; ++i)
        reply += "\"suggestion " + QByteArray::number(i) + "\",";
    return reply + R"("last"]})";
}

QString cutPath(const QString &coding, int cut, const QString &frame = QStringLiteral("length"),
                int flip = 0)
{
    // The "::" is needed: inside this namespace the shorter overload hides the global one.
    return ::cutPath(suggestionReply(), coding, cut, frame, flip);
}

QString shortPath(const QString &coding, int declared)
{
    return ::shortPath(suggestionReply(), coding, declared);
}

// Incomplete means that the data ended before the compressed stream did; damaged means that bytes
// are there but wrong. The rows below depend on this distinction and on the exact wording.
const QString kIncomplete = QStringLiteral("Compressed reply body incomplete");
const QString kDamaged = QStringLiteral("Compressed reply body damaged");

} // namespace

// The slots share one server and no other state. The two large tables are counterparts: one holds
// replies that must be refused, the other their nearest neighbours that must arrive.
class TestHttpFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void faultyReplyGivesNothing_data();
    void faultyReplyGivesNothing();
    void replyWithinLimitsArrives_data();
    void replyWithinLimitsArrives();
    void connectTimeoutEndsHangingHandshake();
    void charsetComesFromFinalResponse_data();
    void charsetComesFromFinalResponse();

private:
    // The /reply route's path (see HttpFixture::replyUrl).
    QString replyPath(const QStringList &headerLines, const QByteArray &body, int status = 200,
                      const QString &coding = QString()) const
    {
        return m_server->replyUrl(headerLines, body, status, coding)
            .mid(m_server->url(QString()).size());
    }

    QScopedPointer<HttpFixture> m_server;
};

void TestHttpFaults::initTestCase()
{
    m_server.reset(new HttpFixture);
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
}

void TestHttpFaults::faultyReplyGivesNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("maxBodyBytes");
    // Seconds without progress before the transfer is given up; 0 switches the check off.
    QTest::addColumn<int>("stallSeconds");
    QTest::addColumn<int>("timeoutSeconds");
    QTest::addColumn<int>("curlCode");
    QTest::addColumn<QString>("errorText"); // empty: libcurl's text for curlCode
    QTest::addColumn<bool>("tooLarge");
    // The lower bound shows that a time-out really ran its course, the upper one that nothing
    // slower had to end the transfer.
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");

    const int stall = HttpRequest::kDefaultStallTimeoutSeconds;
    const int whole = HttpRequest::kDefaultTimeoutSeconds;

    // First, so that nothing before it has raised the peak already.
    QTest::newRow("endless chunked body, default cap")
        << "/endless" << kDefaultCap << stall << whole << int(CURLE_WRITE_ERROR)
        << "Reply larger than 1048576 bytes" << true << 0 << 5000;
    QTest::newRow("endless chunked body, small cap")
        << "/endless?chunk=4096" << qint64(100000) << stall << whole << int(CURLE_WRITE_ERROR)
        << "Reply larger than 100000 bytes" << true << 0 << 1000;
    // 2097152 is twice the default cap of 1048576.
    QTest::newRow("2 MiB body over the default cap")
        << "/bytes?n=2097152" << kDefaultCap << stall << whole << int(CURLE_WRITE_ERROR)
        << "Reply larger than 1048576 bytes" << true << 0 << 5000;
    // About 20 KB on the wire: the cap counts what it unpacks to.
    QTest::newRow("gzip body unpacking past the cap")
        << "/bytes?n=20000000&z=gzip" << kDefaultCap << stall << whole << int(CURLE_WRITE_ERROR)
        << "Reply larger than 1048576 bytes" << true << 0 << 5000;
    // The nearest failing size: the other table sends 1000 bytes under the same cap of 1000 and
    // gets them, so the cap is inclusive.
    QTest::newRow("one byte over the cap")
        << "/bytes?n=1001" << qint64(1000) << stall << whole << int(CURLE_WRITE_ERROR)
        << "Reply larger than 1000 bytes" << true << 0 << 2000;
    // Zero is a real limit here and does not mean "unlimited".
    QTest::newRow("zero cap refuses any body")
        << "/bytes?n=1" << qint64(0) << stall << whole << int(CURLE_WRITE_ERROR)
        << "Reply larger than 0 bytes" << true << 0 << 2000;
    // Headers have a limit of their own, 256 KiB. It ends the transfer with the same curl code as
    // the body cap, so bodyTooLarge() has to stay false.
    QTest::newRow("endless header lines")
        << "/endless-headers" << kDefaultCap << stall << whole << int(CURLE_WRITE_ERROR)
        << "Reply headers larger than 262144 bytes" << false << 0 << 2000;
    QTest::newRow("connection reset mid-body")
        << "/reset" << kDefaultCap << stall << whole << int(CURLE_RECV_ERROR) << QString()
        << false << 0 << 2000;
    QTest::newRow("redirect loop")
        << "/redirect/loop" << kDefaultCap << stall << whole << int(CURLE_TOO_MANY_REDIRECTS)
        << QString() << false << 0 << 2000;
    // One more than the ten redirects that the other table expects to be followed.
    QTest::newRow("eleven redirects")
        << "/redirect/count?n=11" << kDefaultCap << stall << whole
        << int(CURLE_TOO_MANY_REDIRECTS) << QString() << false << 0 << 2000;
    // The refusal comes from the scheme alone, so no FTP server is needed.
    QTest::newRow("redirect to ftp not followed")
        << "/redirect/ftp" << kDefaultCap << stall << whole << int(CURLE_UNSUPPORTED_PROTOCOL)
        << QString() << false << 0 << 2000;
    // With a stall limit of 1 s the end must come after at least 900 ms, which leaves a little
    // slack for timer rounding.
    QTest::newRow("silent server, stall time-out")
        << "/silent" << kDefaultCap << 1 << whole << int(CURLE_OPERATION_TIMEDOUT) << QString()
        << false << 900 << 3000;
    QTest::newRow("stalls after part of the body")
        << "/stall-mid-body" << kDefaultCap << 1 << whole << int(CURLE_OPERATION_TIMEDOUT)
        << QString() << false << 900 << 3000;
    // With the stall check off, only the total limit of 2 s is left to end this, hence the minimum
    // of 1900 ms. Ending after about a second would mean that some stall limit still applied.
    QTest::newRow("stall check off, whole time-out ends it")
        << "/stall-mid-body" << kDefaultCap << 0 << 2 << int(CURLE_OPERATION_TIMEDOUT)
        << QString() << false << 1900 << 4000;

    // Compressed bodies that end early or are damaged, each sent in a frame
    // that is complete by itself: only the compressed data tells. Nothing
    // of them waits for a time-out.
    const auto broken = [&](const char *name, const QString &path, int code, const QString &text) {
        // These rows differ only in path, code and text; cap and time-outs stay at their defaults.
        QTest::newRow(name) << path << kDefaultCap << stall << whole << code << text << false << 0
                            << 2000;
    };
    const int bad = int(CURLE_BAD_CONTENT_ENCODING);
    // A gzip trailer is 8 bytes long, so this cut removes exactly the trailer: the text unpacks in
    // full and must still be refused.
    broken("gzip without its trailer", cutPath("gzip", 8), bad, kIncomplete);
    broken("gzip cut mid-data", cutPath("gzip", 200), bad, kIncomplete);
    broken("gzip cut, ended by the connection's end", cutPath("gzip", 200, "close"), bad,
           kIncomplete);
    broken("gzip cut, chunked", cutPath("gzip", 200, "chunked"), bad, kIncomplete);
    broken("gzip header only", cutPath("gzip", 0) + "&keep=10", bad, kIncomplete);
    // The zlib format ends with a 4-byte Adler-32 checksum, and the cut takes just that.
    broken("deflate without its checksum", cutPath("deflate", 4), bad, kIncomplete);
    // Raw deflate carries no checksum, so the missing end of the stream is the only sign.
    broken("raw deflate cut", cutPath("raw", 100), bad, kIncomplete);
    // The trailer holds a 4-byte CRC and then a 4-byte length. Counted from the end, -6 falls into
    // the CRC and -2, in the next row, into the length.
    broken("gzip checksum wrong", cutPath("gzip", 0, "length", -6), bad, kDamaged);
    broken("gzip length field wrong", cutPath("gzip", 0, "length", -2), bad, kDamaged);
    // Falls into the two magic bytes at the start. Position 0 cannot be chosen, as 0 means no
    // flip.
    broken("gzip magic wrong", cutPath("gzip", 0, "length", 1), bad, kDamaged);
    // The body "abc" is not compressed at all; the header alone decides, and its value is quoted
    // in the error.
    broken("unknown content coding", replyPath({"Content-Encoding: compress"}, "abc"), bad,
           "Unsupported content coding: compress");
    broken("stacked content codings", replyPath({"Content-Encoding: gzip, gzip"}, "abc"), bad,
           "Unsupported content coding: gzip, gzip");
    // Two header lines are joined by a bare comma, whereas the single line above keeps the space
    // it was sent with.
    broken("two Content-Encoding lines",
           replyPath({"Content-Encoding: gzip", "Content-Encoding: deflate"}, "abc"), bad,
           "Unsupported content coding: gzip,deflate");
    // Unlike gzip, a deflate body ends with its one stream.
    broken("deflate followed by a second stream", cutPath("deflate", 0) + "&members=2", bad,
           kDamaged);
    broken("raw deflate followed by a second stream", cutPath("raw", 0) + "&members=2", bad,
           kDamaged);
    // With no coding in play, it is libcurl that notices the missing bytes, so its own text is
    // expected.
    broken("body shorter than its Content-Length", shortPath("", 5000), int(CURLE_PARTIAL_FILE),
           QString());
    // Here the gzip stream itself is whole and only the declared length is not met, so unpacking
    // successfully must not hide the shortfall.
    broken("complete gzip body shorter than its Content-Length", shortPath("gzip", 5000),
           int(CURLE_PARTIAL_FILE), QString());
}

void TestHttpFaults::faultyReplyGivesNothing()
{
    QFETCH(QString, path);
    QFETCH(qint64, maxBodyBytes);
    QFETCH(int, stallSeconds);
    QFETCH(int, timeoutSeconds);
    QFETCH(int, curlCode);
    QFETCH(QString, errorText);
    QFETCH(bool, tooLarge);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);

    // The peak is a high-water mark of the whole process and never falls, so only its growth
    // across this request says anything.
    const qint64 peakBefore = peakResidentKiB();
    QVERIFY(peakBefore > 0);

    HttpRequest request;
    if (maxBodyBytes != kDefaultCap)
        request.setMaxBodyBytes(maxBodyBytes);
    request.setStallTimeout(stallSeconds);
    request.setTimeout(timeoutSeconds);
    // -1 marks a request that has not run yet, so the code compared below must come from this
    // transfer.
    QCOMPARE(request.curlCode(), -1);
    QElapsedTimer clock;
    clock.start();
    const QByteArray body = request.get(m_server->url(path));
    const qint64 elapsed = clock.elapsed();

    QVERIFY2(body.isEmpty(), body.left(80).constData());
    QVERIFY(request.body().isEmpty());
    QCOMPARE(request.charset(), QString()); // nothing was decoded
    QCOMPARE(request.curlCode(), curlCode);
    // An empty errorText column stands for libcurl's own text.
    QCOMPARE(request.errorText(), errorText.isEmpty() ? curlText(curlCode) : errorText);
    QCOMPARE(request.bodyTooLarge(), tooLarge);
    QVERIFY(!request.cancelled());
    QVERIFY2(elapsed >= minMs && elapsed <= maxMs, qPrintable(QString::number(elapsed)));
    // Must hold in every row, not only in the one with endless header lines.
    QVERIFY(request.rawHeaders().size() <= HttpRequest::kMaxHeaderBytes);

    const qint64 grownKiB = peakResidentKiB() - peakBefore;
    QVERIFY2(grownKiB < kMemoryAllowanceKiB, qPrintable(QString::number(grownKiB)));
}

void TestHttpFaults::replyWithinLimitsArrives_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("maxBodyBytes");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("redirects");

    QTest::newRow("body exactly at the cap")
        << "/bytes?n=1000" << qint64(1000) << QByteArray(1000, 'a') << 0;
    // 900 * 1024 = 921600 bytes, sent uncompressed.
    QTest::newRow("900 KiB under the default cap")
        << "/bytes?n=921600" << kDefaultCap << QByteArray(921600, 'a') << 0;
    // Unpacks to 1048576 bytes, exactly the default cap; the cap counts unpacked bytes and
    // includes its own value.
    QTest::newRow("gzip unpacking to just the cap")
        << "/bytes?n=1048576&z=gzip" << kDefaultCap << QByteArray(1048576, 'a') << 0;
    QTest::newRow("ten redirects followed")
        << "/redirect/count?n=10" << kDefaultCap << QByteArray("done") << 10;
    // The counterparts of the cut and damaged bodies above.
    for (const QString frame : {"length", "close", "chunked"}) {
        for (const QString coding : {"gzip", "deflate", "raw"})
            QTest::newRow(qPrintable(QStringLiteral("whole %1 body, framed by %2").arg(coding, frame)))
                << cutPath(coding, 0, frame) << kDefaultCap << suggestionReply() << 0;
    }
    // Gzip allows several members in a row, which unpack to their texts joined together. The same
    // &members=2 is an error for deflate in the table above.
    QTest::newRow("two gzip members, framed by chunks")
        << cutPath("gzip", 0, "chunked") + "&members=2" << kDefaultCap
        << suggestionReply() + suggestionReply() << 0;
    // Only the final response's coding describes the body.
    QTest::newRow("plain body after a gzip redirect")
        << replyPath({"Location: " + replyPath({}, "plain")}, "moved", 302, "gzip") << kDefaultCap
        << QByteArray("plain") << 1;
    // No body at all is a valid empty reply, unlike a gzip stream that began and broke off.
    QTest::newRow("gzip declared, no body")
        << replyPath({"Content-Encoding: gzip"}, "") << kDefaultCap << QByteArray() << 0;
    QTest::newRow("identity coding")
        << replyPath({"Content-Encoding: identity"}, "plain") << kDefaultCap << QByteArray("plain")
        << 0;
}

void TestHttpFaults::replyWithinLimitsArrives()
{
    QFETCH(QString, path);
    QFETCH(qint64, maxBodyBytes);
    QFETCH(QByteArray, expected);
    QFETCH(int, redirects);

    HttpRequest request;
    if (maxBodyBytes != kDefaultCap)
        request.setMaxBodyBytes(maxBodyBytes);
    const QByteArray body = request.get(m_server->url(path));
    QCOMPARE(request.errorText(), QString());
    QCOMPARE(request.curlCode(), int(CURLE_OK));
    QVERIFY(!request.bodyTooLarge());
    QCOMPARE(request.statusCode(), 200);
    // Sizes are compared first: a mismatch then prints two numbers, where the bodies may be a
    // mebibyte long.
    QCOMPARE(body.size(), expected.size());
    QVERIFY(body == expected);
    // The chain starts with the requested URL and gains one entry for each redirect, so ten
    // redirects give 11.
    QCOMPARE(request.urlChain().size(), 1 + redirects);
}

void TestHttpFaults::connectTimeoutEndsHangingHandshake()
{
    // Has to live until get() returns, since its full queue is what keeps the handshake hanging.
    UnacceptingListener listener;
    QVERIFY(listener.port() > 0);

    HttpRequest request;
    request.setConnectTimeout(1);
    request.setStallTimeout(0); // only the connect time-out may end it
    QElapsedTimer clock;
    clock.start();
    const QByteArray body =
        request.get(QStringLiteral("http://127.0.0.1:%1/").arg(listener.port()));
    const qint64 elapsed = clock.elapsed();

    QVERIFY(body.isEmpty());
    QCOMPARE(request.curlCode(), int(CURLE_OPERATION_TIMEDOUT));
    QCOMPARE(request.errorText(), curlText(CURLE_OPERATION_TIMEDOUT));
    // No response ever arrived, so there is no status to report.
    QCOMPARE(request.statusCode(), 0);
    // The connect limit is 1 s; the lower bound rules out an immediate refusal, the upper one the
    // much longer total time-out.
    QVERIFY2(elapsed >= 900 && elapsed < 4000, qPrintable(QString::number(elapsed)));
}

void TestHttpFaults::charsetComesFromFinalResponse_data()
{
    QTest::addColumn<QString>("finalKind");
    QTest::addColumn<QString>("charset");
    // The value in the final response's own header block, empty when it sends no such header.
    QTest::addColumn<QByteArray>("finalContentType");

    // The redirect itself always declares iso-8859-1.
    QTest::newRow("final names none: detected")
        << "none" << "UTF-8" << QByteArray();
    QTest::newRow("final names utf-8") << "utf8" << "UTF-8"
                                       << QByteArray("text/plain; charset=utf-8");
    QTest::newRow("final names gbk") << "gbk" << "GBK"
                                     << QByteArray("text/plain; charset=gbk");
    QTest::newRow("lower-case names throughout")
        << "lower" << "UTF-8" << QByteArray("text/plain; charset=utf-8");
}

void TestHttpFaults::charsetComesFromFinalResponse()
{
    QFETCH(QString, finalKind);
    QFETCH(QString, charset);
    QFETCH(QByteArray, finalContentType);

    HttpRequest request;
    const QByteArray body =
        request.get(m_server->url(QStringLiteral("/redirect/charset?final=") + finalKind));
    QCOMPARE(request.errorText(), QString());
    QCOMPARE(request.statusCode(), 200);
    QCOMPARE(request.charset(), charset);
    QCOMPARE(QString::fromUtf8(body), kCharsetText);
    // The Location line is followed and recorded whatever its spelling.
    QCOMPARE(request.urlChain().value(1),
             QStringLiteral("/redirect/charset-final?final=") + finalKind);
    const auto &finalHeaders = request.finalResponseHeaders();
    // Looked up without regard to case, because the "lower" row sends its header names in lower
    // case.
    QCOMPARE(headerIgnoringCase(finalHeaders, "content-type"), finalContentType);
    // Location belongs to the redirect's block. Finding it here, in either spelling, would mean
    // that the two blocks were mixed.
    QVERIFY(!finalHeaders.contains("Location") && !finalHeaders.contains("location"));
}

QTEST_GUILESS_MAIN(TestHttpFaults)
#include "tst_httpfaults.moc"
