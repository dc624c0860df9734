// The character set of real replies: declared in the header, in a meta tag,
// or detected, and the body handed back as UTF-8.

#include "httpfixture.h"
#include "httprequest.h"

#include <QTextCodec>
#include <QtTest>

namespace {

// codecName must be one that Qt knows: codecForName() returns null for others, which Q_ASSERT
// catches in debug builds.
QByteArray encode(const char *codecName, const QString &text)
{
    QTextCodec *codec = QTextCodec::codecForName(codecName);
    Q_ASSERT(codec);
    return codec->fromUnicode(text);
}

const QString kChinese = QStringLiteral(
    "关键词建议是搜索引擎的自动补全服务，它根据用户输入的前几个字返回最常见的搜索词。");
const QString kKorean = QStringLiteral("한국어 검색어 자동 완성 서비스입니다. 검색창에 입력하세요.");

} // namespace

// One table-driven test: each row has the server send given header lines and raw bytes, then
// compares the reported charset name and the returned bytes.
class TestHttpCharset : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decodesReply_data();
    void decodesReply();

private:
    QScopedPointer<HttpFixture> m_server;
};

void TestHttpCharset::initTestCase()
{
    m_server.reset(new HttpFixture);
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
}

void TestHttpCharset::decodesReply_data()
{
    QTest::addColumn<QStringList>("headerLines");
    QTest::addColumn<QByteArray>("sent");
    // The name as the request reports it, in upper case even where the header or meta tag spells
    // it in lower case.
    QTest::addColumn<QString>("charset");
    // The body as get() returns it: UTF-8 where a decoding took place, otherwise the bytes as
    // sent.
    QTest::addColumn<QByteArray>("returned");

    // The same text in two encodings. Most rows send the first and expect the second, so a body
    // that was not decoded, or was decoded with the wrong codec, does not match.
    const QByteArray gbk = encode("GBK", kChinese);
    const QByteArray utf8 = kChinese.toUtf8();

    QTest::newRow("GBK declared")
        << QStringList{"Content-Type: text/html; charset=GBK"} << gbk << "GBK" << utf8;

    // A stray 0xff shows that nothing was re-encoded.
    const QByteArray json = "{\"q\":\"" + utf8 + "\"}\xff";
    QTest::newRow("utf-8 declared, bytes unchanged")
        << QStringList{"Content-Type: application/json; charset=utf-8"} << json << "UTF-8"
        << json;

    // The quotes stay in the name and neither the meta tag (big5) nor
    // detection is asked; Qt's codec lookup skips punctuation, so the
    // quoted name still finds GBK.
    QTest::newRow("quoted charset, meta and detection not asked")
        << QStringList{"Content-Type: text/html; charset=\"gbk\""}
        << QByteArray("<meta charset=\"big5\">" + gbk) << "\"GBK\""
        << QByteArray("<meta charset=\"big5\">" + utf8);

    const QByteArray metaGb2312 =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
        "</head><body>"
        + encode("GB2312", kChinese) + "</body></html>";
    // Only the encoding of the text changes. The meta tag is part of the body and comes back as
    // sent, still naming gb2312.
    const QByteArray metaGb2312Utf8 =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
        "</head><body>"
        + utf8 + "</body></html>";
    // The one header line given says nothing about a charset, which leaves the decision to the
    // meta tag.
    QTest::newRow("meta http-equiv gb2312")
        << QStringList{"X-Other: 1"} << metaGb2312 << "GB2312" << metaGb2312Utf8;
    // As HTTP/2 servers send it; detection alone would misread this one.
    const QByteArray jsonWord = QStringLiteral("{\"data\":[{\"word\":\"中\"}]}").toUtf8();
    QTest::newRow("lower-case content-type header, JSON unchanged")
        << QStringList{"content-type: application/json; charset=utf-8"} << jsonWord << "UTF-8"
        << jsonWord;
    QTest::newRow("lower-case content-type header beats meta")
        << QStringList{"content-type: text/html; charset=gbk"}
        << QByteArray("<meta charset=\"utf-8\">" + gbk) << "GBK"
        << QByteArray("<meta charset=\"utf-8\">" + utf8);
    // The meta tag contradicts the bytes: they are GBK, so obeying its utf-8 would give a
    // different body.
    QTest::newRow("header beats meta")
        << QStringList{"Content-Type: text/html; charset=GBK"}
        << QByteArray("<meta charset=\"utf-8\">" + gbk) << "GBK"
        << QByteArray("<meta charset=\"utf-8\">" + utf8);

    // GB18030 is a superset of GBK, so decoding under the detected name gives the same text.
    QTest::newRow("undeclared GBK detected") << QStringList{} << gbk << "GB18030" << utf8;
    QTest::newRow("Content-Type without charset falls to detection")
        << QStringList{"Content-Type: text/html"} << gbk << "GB18030" << utf8;
    QTest::newRow("pure ASCII unchanged")
        << QStringList{} << QByteArray("{\"s\":[\"abc\",\"abd\"]}") << "ASCII"
        << QByteArray("{\"s\":[\"abc\",\"abd\"]}");
    // UHC extends EUC-KR, so the bytes, encoded here as EUC-KR, are valid under both names.
    QTest::newRow("detected UHC read as EUC-KR")
        << QStringList{} << encode("EUC-KR", kKorean) << "EUC-KR" << kKorean.toUtf8();
    // The bytes sent are UTF-8 in spite of the header; IBM852 has no ĉ at all. Decoding them as
    // declared would garble the text.
    QTest::newRow("declared IBM852 taken as UTF-8")
        << QStringList{"Content-Type: text/plain; charset=IBM852"}
        << QStringLiteral("čeština ĉ").toUtf8() << "UTF-8" << QStringLiteral("čeština ĉ").toUtf8();
    // The NUL is added as a one-byte QByteArray, since appending the literal "\0" would add
    // nothing. Only the half before it is expected back.
    QTest::newRow("decoded NUL cuts the text")
        << QStringList{"Content-Type: text/plain; charset=GBK"}
        << QByteArray(encode("GBK", QStringLiteral("前半")) + QByteArray(1, '\0')
                      + encode("GBK", QStringLiteral("后半")))
        << "GBK" << QStringLiteral("前半").toUtf8();
    // The declared name is still reported although no codec has it, and the GBK bytes come back
    // unconverted.
    QTest::newRow("unknown charset leaves body")
        << QStringList{"Content-Type: text/plain; charset=x-no-such-set"} << gbk
        << "X-NO-SUCH-SET" << gbk;
}

void TestHttpCharset::decodesReply()
{
    QFETCH(QStringList, headerLines);
    QFETCH(QByteArray, sent);
    QFETCH(QString, charset);
    QFETCH(QByteArray, returned);

    HttpRequest request;
    // Status and coding keep their defaults, 200 and none, so the bytes sent reach the decoder
    // uncompressed.
    const QByteArray body = request.get(m_server->replyUrl(headerLines, sent));
    QCOMPARE(request.errorText(), QString());
    QCOMPARE(request.statusCode(), 200);
    QCOMPARE(request.charset(), charset);
    QCOMPARE(body, returned);
    // body() must agree with what get() returned.
    QCOMPARE(request.body(), returned);
}

QTEST_GUILESS_MAIN(TestHttpCharset)
#include "tst_httpcharset.moc"
