// Transfers against a local scripted server: request headers, content
// decoding, redirects, HTTP errors, failures, TLS, cookies and proxy.

#include "httpfixture.h"
#include "httprequest.h"
#include "responsedecoding.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

namespace {

const QString kDefaultAgent = QStringLiteral(
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/97.0.4280.67 Safari/537.36 Edg/97.0.664.52");
const QString kAcceptLanguage = QStringLiteral(
    "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6,fa;q=0.5,pt;q=0.4,"
    "ja;q=0.3,zh-TW;q=0.2");

// Failed transfers are compared with the text the linked libcurl gives for the code, so no message
// wording is fixed in these tests.
QString curlText(CURLcode code)
{
    return QString::fromUtf8(curl_easy_strerror(code));
}

// The header lines of an echoed request head, without the request line.
QStringList headerLinesOf(const QByteArray &head)
{
    // The blank line that ends a head leaves empty strings after the split. An empty head still
    // splits into one empty element, so removeFirst has something to take.
    QStringList lines = QString::fromUtf8(head).split(QStringLiteral("\r\n"));
    lines.removeFirst();
    lines.removeAll(QString());
    return lines;
}

} // namespace

// The tests drive HttpRequest against one local server and read the result back through its
// getters. The _data functions supply the rows for the test of the same name, and QFETCH looks the
// columns up by the names given there.
class TestHttpRequest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void sendsHeadersInByteOrder_data();
    void sendsHeadersInByteOrder();
    void sendsCookieText();
    void cookieFileIsReadAndWritten();

    void decodesContentCoding_data();
    void decodesContentCoding();
    void followsTwoRedirects();
    void returnsErrorPageWithoutError();

    void failedTransfers_data();
    void failedTransfers();
    void silentServerEndsAtTimeout();
    void selfSignedCertificateIsRejected();

    void tunnelsThroughProxy();

private:
    // Created in initTestCase and used by the tests after it, so its port stays the same for the
    // whole run.
    QScopedPointer<HttpFixture> m_server;
};

void TestHttpRequest::initTestCase()
{
    // The fixture is stored before the check so that its error text can be printed. When
    // initTestCase fails, Qt Test runs none of the test functions.
    m_server.reset(new HttpFixture);
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
}

// The expected lists leave out the Host line, which the test checks by itself. The rest is sorted
// by byte value, so a name comes before a longer one that starts with it: Accept, then
// Accept-Encoding.
void TestHttpRequest::sendsHeadersInByteOrder_data()
{
    QTest::addColumn<QStringList>("headerPairs"); // name, value, name, value ...
    QTest::addColumn<QString>("userAgent");
    QTest::addColumn<QStringList>("expected");

    const QString accept = QStringLiteral("Accept: */*");
    const QString encoding = QStringLiteral("Accept-Encoding: gzip, deflate");
    const QString connection = QStringLiteral("Connection: Keep-Alive");
    const QString proxyConnection = QStringLiteral("Proxy-Connection: Keep-Alive");
    const QString referer = QStringLiteral("Referer: http://www.example.com/s?q=1");

    // A null user agent means that the test does not call setUserAgent, so this row shows the
    // built-in lines alone.
    QTest::newRow("defaults")
        << QStringList() << QString()
        << QStringList{accept, encoding, kAcceptLanguage, connection, proxyConnection,
                       kDefaultAgent};
    QTest::newRow("referer between Proxy-Connection and User-Agent")
        << QStringList{"Referer", "http://www.example.com/s?q=1"} << QString()
        << QStringList{accept, encoding, kAcceptLanguage, connection, proxyConnection, referer,
                       kDefaultAgent};
    // A name spelled exactly like a default replaces that line in place. The list still has one
    // User-Agent.
    QTest::newRow("User-Agent replaced by setHeader")
        << QStringList{"Referer", "http://www.example.com/s?q=1", "User-Agent", "Probe/1.0"}
        << QString()
        << QStringList{accept, encoding, kAcceptLanguage, connection, proxyConnection, referer,
                       "User-Agent: Probe/1.0"};
    // Names differing in case count as two headers. The lower-case u is 0x75 and sorts after the
    // capital U, 0x55, so the added line comes last.
    QTest::newRow("lower-case user-agent is a second line")
        << QStringList{"user-agent", "probe/2.0"} << QString()
        << QStringList{accept, encoding, kAcceptLanguage, connection, proxyConnection,
                       kDefaultAgent, "user-agent: probe/2.0"};
    // The test calls setHeader first and setUserAgent second, and the line keeps its sorted place.
    QTest::newRow("setUserAgent wins over setHeader")
        << QStringList{"User-Agent", "Probe/1.0"} << QStringLiteral("Agent/3.0 (test)")
        << QStringList{accept, encoding, kAcceptLanguage, connection, proxyConnection,
                       "User-Agent: Agent/3.0 (test)"};
    // x-trace is set first but sent last, since X is 0x58, Z is 0x5A and x is 0x78. Accept takes
    // over the default line, while X-Trace and x-trace both remain.
    QTest::newRow("byte order, not alphabetical")
        << QStringList{"x-trace", "7", "Accept", "text/html", "X-Trace", "8", "Zeta", "z"}
        << QString()
        << QStringList{"Accept: text/html", encoding, kAcceptLanguage, connection,
                       proxyConnection, kDefaultAgent, "X-Trace: 8", "Zeta: z", "x-trace: 7"};
}

void TestHttpRequest::sendsHeadersInByteOrder()
{
    QFETCH(QStringList, headerPairs);
    QFETCH(QString, userAgent);
    QFETCH(QStringList, expected);

    HttpRequest request;
    // Pairs are read two at a time: eight strings make four calls, at i = 0, 2, 4 and 6. The i + 1
    // bound skips a last name that has no value, and an empty list makes no call.
    for (int i = 0; i + 1 < headerPairs.size(); i += 2)
        request.setHeader(headerPairs[i], headerPairs[i + 1]);
    if (!userAgent.isEmpty())
        request.setUserAgent(userAgent);
    // The reply body of /echo is the request head as the server received it, so the checks below
    // look at the bytes that were really sent.
    const QByteArray head = request.get(m_server->url(QStringLiteral("/echo")));
    QCOMPARE(request.errorText(), QString());
    QVERIFY2(head.startsWith("GET /echo HTTP/1.1\r\n"), head.constData());

    // value(0) gives an empty string for an empty list, so a missing head fails the next
    // comparison before removeFirst could run on nothing.
    QStringList lines = headerLinesOf(head);
    // libcurl puts its own Host line in front of ours.
    QCOMPARE(lines.value(0), QStringLiteral("Host: 127.0.0.1:%1").arg(m_server->port()));
    lines.removeFirst();
    // Comparing whole lists catches a missing, extra, doubled or misplaced line, which a search
    // for single lines would not.
    QCOMPARE(lines, expected);
}

void TestHttpRequest::sendsCookieText()
{
    HttpRequest request;
    request.setCookie(QStringLiteral("sid=abc; lang=zh"));
    const QStringList lines = headerLinesOf(request.get(m_server->url(QStringLiteral("/echo"))));
    QVERIFY2(lines.contains(QStringLiteral("Cookie: sid=abc; lang=zh")),
             qPrintable(lines.join('|')));
}

void TestHttpRequest::cookieFileIsReadAndWritten()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The directory is new, so the first request starts with a jar path at which no file exists
    // yet.
    const QString jar = dir.filePath(QStringLiteral("cookies.txt"));
    {
        HttpRequest first;
        first.setCookieFile(jar);
        QCOMPARE(first.get(m_server->url(QStringLiteral("/set-cookie"))), QByteArray("ok"));
    } // the jar is written when the handle is released
    QFile file(jar);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Only the cookie's value is looked for, so the check does not depend on the layout of the
    // jar.
    QVERIFY(file.readAll().contains("xyz123"));

    // A second object given the same path has to send the cookie that the first one received, with
    // no setCookie call to supply it.
    HttpRequest second;
    second.setCookieFile(jar);
    const QStringList lines = headerLinesOf(second.get(m_server->url(QStringLiteral("/echo"))));
    QVERIFY2(lines.contains(QStringLiteral("Cookie: token=xyz123")), qPrintable(lines.join('|')));
}

void TestHttpRequest::decodesContentCoding_data()
{
    QTest::addColumn<QString>("coding");
    QTest::newRow("gzip") << QStringLiteral("gzip");
    QTest::newRow("deflate") << QStringLiteral("deflate");
}

void TestHttpRequest::decodesContentCoding()
{
    QFETCH(QString, coding);
    QByteArray text;
    // The text is 3090 bytes long: 200 times 13 fixed characters plus 490 digits. It repeats
    // itself, so it compresses well and the coded body differs clearly from the plain one.
    for (int i = 0; i < 200; ++i)
        text += "suggestion " + QByteArray::number(i) + "; ";

    HttpRequest request;
    const QByteArray body = request.get(m_server->replyUrl(
        {QStringLiteral("Content-Type: text/plain; charset=utf-8")}, text, 200, coding));
    QCOMPARE(request.errorText(), QString());
    QCOMPARE(request.curlCode(), int(CURLE_OK));
    QCOMPARE(body, text);
    // The line breaks on both sides make this match a whole header line. Decoding the body must
    // leave the Content-Encoding header as it was received.
    QVERIFY2(request.rawHeaders().contains("\r\nContent-Encoding: " + coding.toLatin1() + "\r\n"),
             request.rawHeaders().constData());
    QCOMPARE(request.responseHeaders().value("Content-Encoding"), coding.toLatin1());
}

void TestHttpRequest::followsTwoRedirects()
{
    const QString start = m_server->url(QStringLiteral("/redirect/first"));
    HttpRequest request;
    const QByteArray body = request.get(start);

    QCOMPARE(request.errorText(), QString());
    QCOMPARE(request.statusCode(), 200);
    // The chain starts with the requested URL and then holds each Location as the server wrote it,
    // so the relative second entry is not resolved to a full URL.
    QCOMPARE(request.urlChain(),
             QStringList({start, QStringLiteral("/redirect/second"),
                          m_server->url(QStringLiteral("/redirect/final"))}));
    const QByteArray raw = request.rawHeaders();
    // Each header block ends in a blank line, so two redirects and the final reply make three. The
    // first status line has no line break before it, which is why startsWith covers it and the
    // count below finds just the second 302.
    QCOMPARE(raw.count("\r\n\r\n"), 3);
    QVERIFY(raw.startsWith("HTTP/1.1 302 Found\r\n"));
    QCOMPARE(raw.count("\r\nHTTP/1.1 302 Found\r\n"), 1);
    QCOMPARE(raw.count("\r\nHTTP/1.1 200 OK\r\n"), 1);
    // The last Location wins in the merged map, which still holds the
    // first block's Content-Type; but only the final block describes the
    // body, and it names no charset, so detection decides.
    QCOMPARE(request.responseHeaders().value("Location"),
             m_server->url(QStringLiteral("/redirect/final")).toUtf8());
    QCOMPARE(request.responseHeaders().value("Content-Type"),
             QByteArray("text/html; charset=iso-8859-1"));
    // Four is the length of the body before conversion: c, a, f and the single byte 0xE9. That
    // byte alone is not valid UTF-8.
    QCOMPARE(request.finalResponseHeaders().value("Content-Length"), QByteArray("4"));
    QVERIFY(!request.finalResponseHeaders().contains("Content-Type"));
    QVERIFY(!request.finalResponseHeaders().contains("Location"));
    // The expected charset and text come from the same helpers, called on the raw bytes. The test
    // therefore ties the request to their result and does not fix a charset name.
    QCOMPARE(request.charset(), detectCharset(QByteArray("caf\xe9")));
    QCOMPARE(body, convertToUtf8(QByteArray("caf\xe9"), request.charset()));
}

void TestHttpRequest::returnsErrorPageWithoutError()
{
    const QByteArray page = "<html><body>not here</body></html>";
    HttpRequest request;
    const QByteArray body = request.get(
        m_server->replyUrl({QStringLiteral("Content-Type: text/html; charset=utf-8")}, page, 404));
    // A 404 is a completed transfer: the page comes back whole, the status tells of the failure,
    // and both the error text and the curl code stay clear.
    QCOMPARE(body, page);
    QCOMPARE(request.statusCode(), 404);
    QCOMPARE(request.errorText(), QString());
    QCOMPARE(request.curlCode(), int(CURLE_OK));
}

void TestHttpRequest::failedTransfers_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("curlCode");

    // A port with no listener makes the connection attempt itself fail, before any request can be
    // sent.
    QTest::newRow("connection refused")
        << QStringLiteral("http://127.0.0.1:%1/").arg(closedLocalPort())
        << int(CURLE_COULDNT_CONNECT);
    QTest::newRow("empty url") << QString() << int(CURLE_URL_MALFORMAT);
    QTest::newRow("unsupported scheme")
        << QStringLiteral("nosuch://127.0.0.1/") << int(CURLE_UNSUPPORTED_PROTOCOL);
    // Only http and https are spoken, whatever the linked libcurl knows.
    QTest::newRow("file scheme refused")
        << QStringLiteral("file://" LEXIFOLD_TESTS_DIR "/net/http_fixture.py")
        << int(CURLE_UNSUPPORTED_PROTOCOL);
    QTest::newRow("ftp scheme refused")
        << QStringLiteral("ftp://127.0.0.1:%1/").arg(closedLocalPort())
        << int(CURLE_UNSUPPORTED_PROTOCOL);
}

void TestHttpRequest::failedTransfers()
{
    QFETCH(QString, url);
    QFETCH(int, curlCode);

    HttpRequest request;
    const QByteArray body = request.get(url);
    QVERIFY(body.isEmpty());
    QCOMPARE(request.curlCode(), curlCode);
    QCOMPARE(request.errorText(), curlText(CURLcode(curlCode)));
    // These two flags tell a body over the cap and a cancelled request from other failures, so an
    // ordinary curl error must leave both unset.
    QVERIFY(!request.bodyTooLarge());
    QVERIFY(!request.cancelled());
    QCOMPARE(request.statusCode(), 0); // no response arrived
    QCOMPARE(request.charset(), QString());
    QVERIFY(request.responseHeaders().isEmpty());
    // The requested URL is in the chain even when nothing was transferred. For the empty URL that
    // means a list with one empty string, not an empty list.
    QCOMPARE(request.urlChain(), QStringList{url});
}

void TestHttpRequest::silentServerEndsAtTimeout()
{
    HttpRequest request;
    request.setTimeout(1);
    QElapsedTimer clock;
    clock.start();
    const QByteArray body = request.get(m_server->url(QStringLiteral("/silent")));
    const qint64 elapsed = clock.elapsed();

    QVERIFY(body.isEmpty());
    QCOMPARE(request.curlCode(), int(CURLE_OPERATION_TIMEDOUT));
    QCOMPARE(request.errorText(), curlText(CURLE_OPERATION_TIMEDOUT));
    QCOMPARE(request.statusCode(), 0);
    // The limit is one second. The lower bound shows that the request really waited for it, and
    // the upper one that the limit, not something slower, ended the transfer.
    QVERIFY2(elapsed >= 900 && elapsed < 5000, qPrintable(QString::number(elapsed)));
}

void TestHttpRequest::selfSignedCertificateIsRejected()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString cert, key, error;
    QVERIFY2(makeSelfSignedCertificate(dir.path(), &cert, &key, &error), qPrintable(error));
    // Declared after the directory, so the server is destroyed before the certificate and key
    // files are removed.
    HttpFixture tlsServer({QStringLiteral("--tls"), cert, key});
    QVERIFY2(tlsServer.isRunning(), qPrintable(tlsServer.errorString()));
    QVERIFY(tlsServer.url(QString()).startsWith(QStringLiteral("https://")));

    // No CA file is set here, so nothing vouches for the certificate. The handshake fails before
    // any HTTP is exchanged, hence the empty headers below.
    HttpRequest request;
    const QByteArray body = request.get(tlsServer.url(QStringLiteral("/echo")));
    QVERIFY(body.isEmpty());
    QVERIFY(request.rawHeaders().isEmpty());
    QCOMPARE(request.errorText(), curlText(CURLE_PEER_FAILED_VERIFICATION));
}

void TestHttpRequest::tunnelsThroughProxy()
{
    HttpRequest request;
    // The same fixture acts as proxy and as target: it first answers CONNECT, then the GET sent
    // through the tunnel.
    request.setProxy(m_server->url(QString()));
    request.setProxyUserPwd(QStringLiteral("user:secret"));
    request.setHeader(QStringLiteral("Referer"), QStringLiteral("http://r.example/"));
    const QByteArray head = request.get(m_server->url(QStringLiteral("/echo")));

    QCOMPARE(request.errorText(), QString());
    QCOMPARE(request.statusCode(), 200);
    // The tunnelled request reached the server with our header lines ...
    QVERIFY2(head.startsWith("GET /echo HTTP/1.1\r\n"), head.constData());
    QVERIFY(headerLinesOf(head).contains(QStringLiteral("Referer: http://r.example/")));
    // ... and the proxy's CONNECT reply is part of the collected headers,
    // carrying back the credentials it was given.
    const QByteArray raw = request.rawHeaders();
    QVERIFY2(raw.startsWith("HTTP/1.1 200 Connection established\r\n"), raw.constData());
    // The proxy login travels as the word Basic and the base64 form of user:password. The value is
    // read from the merged map, so that map must include the CONNECT block as well as the final
    // one.
    QCOMPARE(request.responseHeaders().value("X-Seen-Proxy-Auth"),
             QByteArray("Basic " + QByteArray("user:secret").toBase64()));
}

// Runs the tests under QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestHttpRequest)
#include "tst_httprequest.moc"
