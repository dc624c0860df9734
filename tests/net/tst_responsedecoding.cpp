// The decoding steps on their own: header lines, the charset decision and
// the conversion to UTF-8.

#include "responsedecoding.h"

#include <QTextCodec>
#include <QtTest>

using HeaderMap = QMap<QByteArray, QByteArray>;
Q_DECLARE_METATYPE(HeaderMap)

namespace {

QByteArray encode(const char *codecName, const QString &text)
{
    return QTextCodec::codecForName(codecName)->fromUnicode(text);
}

} // namespace

class TestResponseDecoding : public QObject
{
    Q_OBJECT

private slots:
    void parsesHeaderLines_data();
    void parsesHeaderLines();
    void findsHeaderIgnoringCase_data();
    void findsHeaderIgnoringCase();
    void charsetFromContentTypeHeader_data();
    void charsetFromContentTypeHeader();
    void charsetFromMeta_data();
    void charsetFromMeta();
    void correctsCharsetNames_data();
    void correctsCharsetNames();
    void decidesCharset_data();
    void decidesCharset();
    void convertsToUtf8_data();
    void convertsToUtf8();
};

void TestResponseDecoding::parsesHeaderLines_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<HeaderMap>("headers");
    QTest::addColumn<QStringList>("locations");
    QTest::addColumn<HeaderMap>("finalHeaders");

    const HeaderMap html{{"Content-Type", "text/html"}};
    QTest::newRow("status and empty lines give nothing")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n") << html
        << QStringList() << html;
    QTest::newRow("value trimmed, name kept as received")
        << QByteArray("x-Mixed-CASE:  \t spaced value \t\r\n  Indented: v\r\n")
        << HeaderMap{{"x-Mixed-CASE", "spaced value"}, {"  Indented", "v"}} << QStringList()
        << HeaderMap{{"x-Mixed-CASE", "spaced value"}, {"  Indented", "v"}};
    QTest::newRow("name ends at the first colon")
        << QByteArray("Location: http://127.0.0.1:8080/a?b=c:d\r\n")
        << HeaderMap{{"Location", "http://127.0.0.1:8080/a?b=c:d"}}
        << QStringList{"http://127.0.0.1:8080/a?b=c:d"}
        << HeaderMap{{"Location", "http://127.0.0.1:8080/a?b=c:d"}};
    QTest::newRow("later lines win across blocks, final block alone")
        << QByteArray("HTTP/1.1 302 Found\r\nLocation: /a\r\nX-K: 1\r\n\r\n"
                      "HTTP/1.1 301 Moved Permanently\r\nLocation: /b\r\n\r\n"
                      "HTTP/1.1 200 OK\r\nX-K: 2\r\n\r\n")
        << HeaderMap{{"Location", "/b"}, {"X-K", "2"}} << QStringList{"/a", "/b"}
        << HeaderMap{{"X-K", "2"}};
    QTest::newRow("redirect's Content-Type stays out of the final block")
        << QByteArray("HTTP/1.1 302 Found\r\nContent-Type: text/html; charset=iso-8859-1\r\n"
                      "Location: /b\r\n\r\nHTTP/2 200\r\ncontent-length: 3\r\n\r\n")
        << HeaderMap{{"Content-Type", "text/html; charset=iso-8859-1"},
                     {"Location", "/b"},
                     {"content-length", "3"}}
        << QStringList{"/b"} << HeaderMap{{"content-length", "3"}};
    QTest::newRow("proxy's CONNECT answer is not the final block")
        << QByteArray("HTTP/1.1 200 Connection established\r\nX-Proxy: p\r\n\r\n"
                      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n")
        << HeaderMap{{"X-Proxy", "p"}, {"Content-Type", "text/plain"}} << QStringList()
        << HeaderMap{{"Content-Type", "text/plain"}};
    QTest::newRow("trailers belong to the final block")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nA: 1\r\n\r\n"
                      "X-Trailer: t\r\n\r\n")
        << HeaderMap{{"A", "1"}, {"X-Trailer", "t"}} << QStringList()
        << HeaderMap{{"A", "1"}, {"X-Trailer", "t"}};
    QTest::newRow("status text inside a value starts no block")
        << QByteArray("HTTP/1.1 302 Found\r\nX-Note: HTTP/1.1 200 OK\r\nLocation: /n\r\n\r\n"
                      "HTTP/1.1 200 OK\r\nB: 2\r\n\r\n")
        << HeaderMap{{"X-Note", "HTTP/1.1 200 OK"}, {"Location", "/n"}, {"B", "2"}}
        << QStringList{"/n"} << HeaderMap{{"B", "2"}};
    QTest::newRow("Location in any letter case is a redirect")
        << QByteArray("location: /lower\r\nContent-Location: /c\r\nLOCATION: /upper\r\n")
        << HeaderMap{{"location", "/lower"}, {"Content-Location", "/c"}, {"LOCATION", "/upper"}}
        << QStringList{"/lower", "/upper"}
        << HeaderMap{{"location", "/lower"}, {"Content-Location", "/c"}, {"LOCATION", "/upper"}};
    QTest::newRow("read up to the first zero byte")
        << QByteArray("A: 1\r\n\0B: 2\r\n", 14) << HeaderMap{{"A", "1"}} << QStringList()
        << HeaderMap{{"A", "1"}};
    QTest::newRow("UTF-8 value kept") << QByteArray("X-Name: 关键词\r\n")
                                      << HeaderMap{{"X-Name", QStringLiteral("关键词").toUtf8()}}
                                      << QStringList()
                                      << HeaderMap{{"X-Name", QStringLiteral("关键词").toUtf8()}};
    QTest::newRow("nothing received")
        << QByteArray() << HeaderMap() << QStringList() << HeaderMap();
}

void TestResponseDecoding::parsesHeaderLines()
{
    QFETCH(QByteArray, raw);
    QFETCH(HeaderMap, headers);
    QFETCH(QStringList, locations);
    QFETCH(HeaderMap, finalHeaders);

    const tReplyHeaders parsed = parseHeaderLines(raw);
    QCOMPARE(parsed.headers, headers);
    QCOMPARE(parsed.locations, locations);
    QCOMPARE(parsed.finalHeaders, finalHeaders);
}

void TestResponseDecoding::findsHeaderIgnoringCase_data()
{
    QTest::addColumn<HeaderMap>("headers");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");

    QTest::newRow("exact") << HeaderMap{{"Retry-After", "5"}} << QByteArray("Retry-After")
                           << QByteArray("5");
    QTest::newRow("lower-case key") << HeaderMap{{"retry-after", "5"}}
                                    << QByteArray("Retry-After") << QByteArray("5");
    QTest::newRow("upper-case key") << HeaderMap{{"RETRY-AFTER", "5"}}
                                    << QByteArray("retry-after") << QByteArray("5");
    QTest::newRow("prefix is not a match")
        << HeaderMap{{"Retry-After-X", "5"}} << QByteArray("Retry-After") << QByteArray();
    QTest::newRow("absent") << HeaderMap{{"A", "1"}} << QByteArray("B") << QByteArray();
}

void TestResponseDecoding::findsHeaderIgnoringCase()
{
    QFETCH(HeaderMap, headers);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QCOMPARE(headerIgnoringCase(headers, name), value);
}

void TestResponseDecoding::charsetFromContentTypeHeader_data()
{
    QTest::addColumn<HeaderMap>("headers");
    QTest::addColumn<QString>("charset");

    QTest::newRow("declared") << HeaderMap{{"Content-Type", "text/html; charset=gbk"}} << "GBK";
    QTest::newRow("spaces and later parameters")
        << HeaderMap{{"Content-Type", "text/html;CHARSET= utf-8 ;q=1"}} << "UTF-8";
    QTest::newRow("quotes kept")
        << HeaderMap{{"Content-Type", "text/html; charset=\"gbk\""}} << "\"GBK\"";
    QTest::newRow("no charset") << HeaderMap{{"Content-Type", "text/html"}} << QString();
    QTest::newRow("lower-case key, as HTTP/2 sends it")
        << HeaderMap{{"content-type", "application/json; charset=utf-8"}} << "UTF-8";
    QTest::newRow("upper-case key") << HeaderMap{{"CONTENT-TYPE", "text/html; charset=gbk"}}
                                    << "GBK";
    QTest::newRow("other header with charset ignored")
        << HeaderMap{{"X-Content-Type", "text/html; charset=gbk"}} << QString();
    QTest::newRow("no header") << HeaderMap() << QString();
}

void TestResponseDecoding::charsetFromContentTypeHeader()
{
    QFETCH(HeaderMap, headers);
    QFETCH(QString, charset);
    QCOMPARE(charsetFromContentType(headers), charset);
}

void TestResponseDecoding::charsetFromMeta_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("charset");

    QTest::newRow("http-equiv form")
        << QByteArray("<head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                      "charset=gb2312\"></head>")
        << "GB2312";
    QTest::newRow("short form") << QByteArray("<meta charset=\"utf-8\">") << "UTF-8";
    QTest::newRow("upper case, single quotes") << QByteArray("<META CHARSET='big5'>") << "BIG5";
    QTest::newRow("unquoted") << QByteArray("<meta charset=euc-kr>") << "EUC-KR";
    QTest::newRow("first tag wins")
        << QByteArray("<meta charset=\"gbk\">\n<meta charset=\"utf-8\">") << "GBK";
    QTest::newRow("tag across lines") << QByteArray("<meta\ncharset=\"gbk\">") << QString();
    QTest::newRow("charset outside a meta tag") << QByteArray("charset=gbk") << QString();
    QTest::newRow("after a zero byte")
        << QByteArray("abc\0<meta charset=\"gbk\">", 24) << QString();
}

void TestResponseDecoding::charsetFromMeta()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, charset);
    QCOMPARE(charsetFromMetaTag(body), charset);
}

void TestResponseDecoding::correctsCharsetNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("corrected");

    QTest::newRow("IBM852") << "IBM852" << "UTF-8";
    QTest::newRow("UHC") << "UHC" << "EUC-KR";
    QTest::newRow("others unchanged") << "GB18030" << "GB18030";
    QTest::newRow("exact, case-sensitive") << "uhc" << "uhc";
    QTest::newRow("empty") << QString() << QString();
}

void TestResponseDecoding::correctsCharsetNames()
{
    QFETCH(QString, name);
    QFETCH(QString, corrected);
    QCOMPARE(correctCharsetName(name), corrected);
}

void TestResponseDecoding::decidesCharset_data()
{
    QTest::addColumn<HeaderMap>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("charset");

    const QByteArray korean = encode("EUC-KR", QStringLiteral("한국어 검색어 자동 완성 서비스입니다"));
    const QByteArray gbk = encode("GBK", QStringLiteral("关键词建议是搜索引擎的自动补全服务"));

    QTest::newRow("header first")
        << HeaderMap{{"Content-Type", "text/html; charset=big5"}}
        << QByteArray("<meta charset=\"gbk\">" + gbk) << "BIG5";
    QTest::newRow("meta second") << HeaderMap() << QByteArray("<meta charset=\"gbk\">" + korean)
                                 << "GBK";
    QTest::newRow("lower-case header first")
        << HeaderMap{{"content-type", "text/html; charset=big5"}}
        << QByteArray("<meta charset=\"gbk\">" + gbk) << "BIG5";
    QTest::newRow("detection last") << HeaderMap() << gbk << "GB18030";
    QTest::newRow("detected UHC corrected") << HeaderMap() << korean << "EUC-KR";
    QTest::newRow("declared UHC corrected")
        << HeaderMap{{"Content-Type", "text/html; charset=uhc"}} << QByteArray("x") << "EUC-KR";
    QTest::newRow("meta IBM852 corrected")
        << HeaderMap() << QByteArray("<meta charset=\"ibm852\">") << "UTF-8";
    QTest::newRow("empty body") << HeaderMap() << QByteArray() << QString();
}

void TestResponseDecoding::decidesCharset()
{
    QFETCH(HeaderMap, headers);
    QFETCH(QByteArray, body);
    QFETCH(QString, charset);
    QCOMPARE(decideCharset(headers, body), charset);
}

void TestResponseDecoding::convertsToUtf8_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QByteArray>("converted");

    const QString chinese = QStringLiteral("关键词建议");
    const QString korean = QStringLiteral("한국어 검색어");
    const QByteArray invalidUtf8("ok\xff");

    QTest::newRow("GBK") << encode("GBK", chinese) << "GBK" << chinese.toUtf8();
    QTest::newRow("EUC-KR") << encode("EUC-KR", korean) << "EUC-KR" << korean.toUtf8();
    QTest::newRow("ISO-8859-1") << QByteArray("caf\xe9") << "ISO-8859-1"
                                << QStringLiteral("café").toUtf8();
    QTest::newRow("UTF-8 untouched") << invalidUtf8 << "UTF-8" << invalidUtf8;
    QTest::newRow("ASCII untouched") << invalidUtf8 << "ASCII" << invalidUtf8;
    QTest::newRow("no charset untouched") << invalidUtf8 << QString() << invalidUtf8;
    QTest::newRow("unknown untouched") << invalidUtf8 << "X-NO-SUCH-SET" << invalidUtf8;
    // Spelt differently, UTF-8 is found by the codec lookup and re-encoded.
    QTest::newRow("UTF8 re-encoded") << invalidUtf8 << "UTF8" << QByteArray("ok\xef\xbf\xbd");
    // Quotes are punctuation to the lookup as well.
    QTest::newRow("quoted GBK found") << encode("GBK", chinese) << "\"GBK\"" << chinese.toUtf8();
    QTest::newRow("NUL cuts the decoded text")
        << QByteArray(encode("GBK", QStringLiteral("前半")) + QByteArray(1, '\0') + "rest")
        << "GBK" << QStringLiteral("前半").toUtf8();
}

void TestResponseDecoding::convertsToUtf8()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, charset);
    QFETCH(QByteArray, converted);
    QCOMPARE(convertToUtf8(body, charset), converted);
}

QTEST_GUILESS_MAIN(TestResponseDecoding)
#include "tst_responsedecoding.moc"
