// The decoding steps on their own: header lines, the charset decision and
// the conversion to UTF-8.

#include "responsedecoding.h"

#include "pcrecompilecount.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextCodec>
#include <QtTest>

#include <iterator>

using HeaderMap = QMap<QByteArray, QByteArray>;
// The alias gives this macro one argument; written out, the comma inside the map type would split
// it in two. As a metatype the map can be a column of the data tables and be read back with
// QFETCH.
Q_DECLARE_METATYPE(HeaderMap)

namespace {

// Turns readable text into the bytes a server using that charset would send. The codec name must
// be one Qt knows, because the pointer from the lookup is used without a check.
QByteArray encode(const char *codecName, const QString &text)
{
    return QTextCodec::codecForName(codecName)->fromUnicode(text);
}

// The readers as they were when they compiled regular expressions on every
// call, kept word for word as the reference for the hand-written ones.
namespace before {

// Cuts before decoding, so nothing behind the first NUL reaches a pattern; a NUL in front leaves
// empty text. Invalid UTF-8 turns into U+FFFD here, which is why names and values built from it
// differ from the bytes received.
QString textUpToFirstNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

// Works in two passes over the same text: the first finds where the last status line starts, the
// second collects the headers and compares each match's position with that start. Both positions
// count UTF-16 units of the decoded text, so they can be compared directly.
tReplyHeaders parseHeaderLines(const QByteArray &rawHeaders)
{
    tReplyHeaders result;
    // The name needs at least one character and then ends at the first colon that can follow it;
    // the value needs one too and takes the rest of the line. So ":a:b" gives the name ":a" with
    // the value "b", while ":ab" gives nothing. A CR belongs to the line, only LF ends it.
    const QRegularExpression line(QStringLiteral("(.+?):(.+)"),
                                  QRegularExpression::CaseInsensitiveOption);
    const QString text = textUpToFirstNul(rawHeaders);
    // Case counts here, and the line must start with the version, exactly one space and three
    // digits. Nothing is asked of what follows the digits, so "HTTP/1.1 2000x" also opens a block.
    const QRegularExpression statusLine(QStringLiteral("^HTTP/\\S+ \\d{3}"),
                                        QRegularExpression::MultilineOption);
    // Without any status line the final block starts at 0, so every header counts as final.
    int finalBlockStart = 0;
    auto status = statusLine.globalMatch(text);
    // Each hit overwrites the one before, which leaves the start of the last status line. In "A:
    // 1\r\nHTTP/1.1 200" that is 6, so A at position 0 is not a final header.
    while (status.hasNext())
        finalBlockStart = status.next().capturedStart();

    auto it = line.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QByteArray name = m.captured(1).toUtf8();
        // Trimming the UTF-8 bytes strips ASCII blanks only, including the CR left by a CRLF line
        // end; an ideographic space stays. The name is not trimmed at all, so its blanks become
        // part of the key.
        const QByteArray value = m.captured(2).toUtf8().trimmed();
        // Inserting replaces an earlier value under the same key, so later lines win. Keys differ
        // by letter case: "A: 1", "A: 2", "a: 3" leave A as 2 and a as 3.
        result.headers.insert(name, value);
        // The comparison includes equality, because a status line with a colon, such as "HTTP/1.1
        // 200 Note: x", is itself read as a header and starts exactly where its block does.
        if (m.capturedStart() >= finalBlockStart)
            result.finalHeaders.insert(name, value);
        // Every block's redirect target is kept in order, even those the map has since
        // overwritten. The whole name must match, so "LOCATION " with a blank before the colon is
        // not a redirect.
        if (name.compare("Location", Qt::CaseInsensitive) == 0)
            result.locations.append(QString::fromUtf8(value));
    }
    return result;
}

// The header lookup is shared with the readers under test, so a comparison with this function
// covers only how the charset is cut out of the value, not how the header is found.
QString charsetFromContentType(const QMap<QByteArray, QByteArray> &headers)
{
    const QByteArray contentType = headerIgnoringCase(headers, "Content-Type");
    if (contentType.isEmpty())
        return QString();
    // At least one character other than a semicolon must follow the equals sign. In
    // "charset=;charset=big5" the first key therefore fails and the search goes on to the second.
    // No word boundary is asked for, so "xcharset=gbk" also matches.
    const QRegularExpression re(QStringLiteral("charset=([^;]+)"),
                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(contentType));
    if (!m.hasMatch())
        return QString();
    // Trimming works on characters here, so Unicode blanks go too, and a name made of blanks alone
    // ends up empty, the same as no charset. Upper-casing can lengthen the text: a sharp s becomes
    // SS.
    return m.captured(1).trimmed().toUpper();
}

// Searches only the text before the first NUL. The result is empty when no tag names a charset,
// and decideCharset then goes on to detection.
QString charsetFromMetaTag(const QByteArray &body)
{
    // At least one character, and no line feed, must lie between the tag and the key. After the
    // equals sign one non-word character may be skipped, usually a quote but possibly a line feed.
    // The name itself is ASCII letters, digits, underscores and dashes. When a key has no usable
    // name, the gap stretches to a later key on the same line.
    const QRegularExpression re(QStringLiteral("<meta.+?charset=[^\\w]?([-\\w]+)"),
                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(textUpToFirstNul(body));
    if (!m.hasMatch())
        return QString();
    return m.captured(1).trimmed().toUpper();
}

// Header, then meta tag, then detection, each tried only when the step before gave nothing.
// Detection and name correction are the current functions, so a difference from the tested
// decision can come only from the two readers above.
QString decideCharset(const QMap<QByteArray, QByteArray> &headers, const QByteArray &body)
{
    // The qualification matters: QMap and QByteArray belong to the global namespace, so
    // argument-dependent lookup on a bare name would bring in the global reader of the same name
    // as well.
    QString charset = before::charsetFromContentType(headers);
    if (charset.isEmpty())
        charset = before::charsetFromMetaTag(body);
    if (charset.isEmpty())
        charset = ::detectCharset(body);
    return ::correctCharsetName(charset);
}

} // namespace before

// Bytes from pieces picked at random: the building blocks that decide how
// the readers cut (line ends, colons, blanks, quotes, keys in odd cases),
// with invalid UTF-8, a BOM, NUL and characters outside the BMP among them.
QByteArray randomBytes(QRandomGenerator &random, const std::vector<QByteArray> &pieces, int maxParts)
{
    // The bound is exclusive, hence the plus one: the result has 0 to maxParts pieces and may be
    // empty. The generator is passed by reference, so each call continues the sequence; another
    // piece in a list or another draw changes all later inputs of the same seed.
    QByteArray bytes;
    const int parts = random.bounded(maxParts + 1);
    for (int i = 0; i < parts; ++i)
        bytes += pieces[std::size_t(random.bounded(int(pieces.size())))];
    return bytes;
}

const std::vector<QByteArray> &headerPieces()
{
    // Pieces are drawn with equal chance, so listing the colon and CRLF twice doubles theirs. The
    // NUL needs a counted QByteArray because a literal would end at it. The long s key is split
    // into two literals because the "e" after \xbf would otherwise be read as a further hex digit.
    static const std::vector<QByteArray> pieces = {
        "HTTP/1.1 200 OK", "HTTP/2 302", "HTTP/1.1 20", "HTTP/ 200", "http/1.1 200", "HTTP/1.1  200",
        "HTTP/1.1\t200", "Content-Type", "content-type", "Location", "LOCATION", "X-A", ":", ":",
        "::", " ", "\t", "\r", "\n", "\r\n", "\r\n", QByteArray(1, '\0'), "\x0b", "\x0c",
        "charset=", "CHARSET=", "char\xc5\xbf" "et=", "utf-8", "gbk", ";", "\"", "'", "=",
        "text/html", "\xe5\x85\xb3", "\xff", "\xc3", "\xef\xbb\xbf", "\xf0\x9f\x98\x80",
        "\xc2\x85", "\xe2\x80\xa8", "\xe3\x80\x80", "1", "a"};
    return pieces;
}

// Lines of header pieces, some opened by a status line, ended in the
// usual and in odd ways.
QByteArray randomHeaderBlock(QRandomGenerator &random)
{
    // Some of these match the status pattern and others just miss it, through a missing version,
    // lower case, or a tab or CR in place of the space. A near miss can still be completed by what
    // follows: "HTTP/1.1 20" and then the piece "1" give three digits. The one ending in a colon
    // can also become a header.
    static const char *const statusLines[] = {"HTTP/1.1 200 OK", "HTTP/2 302", "HTTP/1.1 20",
                                              "HTTP/ 200", "http/1.1 200", "HTTP/1.0 404 X:",
                                              "HTTP/1.1\t200", "HTTP/1\r 200"};
    // Half of the draws are CRLF. A lone CR or an empty end runs the line into the next one, so a
    // status line there no longer stands at a line start.
    static const char *const lineEnds[] = {"\r\n", "\r\n", "\r\n", "\n", "\r", ""};
    QByteArray block;
    // The count is drawn once, in the initializer, and gives 0 to 9 lines.
    for (int lines = random.bounded(10); lines > 0; --lines) {
        if (random.bounded(4) == 0)
            block += statusLines[random.bounded(int(std::size(statusLines)))];
        block += randomBytes(random, headerPieces(), 6);
        block += lineEnds[random.bounded(int(std::size(lineEnds)))];
    }
    return block;
}

const std::vector<QByteArray> &metaPieces()
{
    // The tag and the key are present whole and in parts ("<me" and "ta", "charset" and "="), so
    // they arise by joining as well as directly. The long s and the Kelvin sign are here because
    // they equal s and k when Unicode case is ignored, yet are no ASCII word characters.
    static const std::vector<QByteArray> pieces = {
        "<meta", "<META", "<Meta", "<me", "ta", "<", " ", "\n", "\r", "\t", "charset=",
        "CharSet=", "char\xc5\xbf" "et=", "charset", "=", "\"", "'", "-", "_", "utf-8", "gbk",
        "x", "\xf0\x9f\x98\x80", "\xc3", "\xff", "\xe5\x85\xb3", QByteArray(1, '\0'), ">",
        "content=\"text/html; ", "\xef\xbb\xbf", "\xc5\xbf", "\xe2\x84\xaa"};
    return pieces;
}

} // namespace

// Checks the decoding in two ways. The first tests compare with results written into the tables;
// those named AsBefore run the same input through the pattern-based readers and expect equal
// answers, for chosen rows and for random input. QtTest pairs each slot with the one of the same
// name ending in _data, so both must be renamed together, and QFETCH names and types must match
// the columns.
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

    // The tables of this group hold inputs only; the reference supplies the expected answer when
    // the test runs. A deliberate change in what a reader accepts must therefore be made in the
    // reference too.
    void headerLinesAsBefore_data();
    void headerLinesAsBefore();
    void randomHeaderBlocksAsBefore();
    void contentTypeCharsetAsBefore_data();
    void contentTypeCharsetAsBefore();
    void randomContentTypesAsBefore();
    void metaCharsetAsBefore_data();
    void metaCharsetAsBefore();
    void randomMetaTagsAsBefore();
    void decisionAsBefore_data();
    void decisionAsBefore();
    void utf8ReplyNeedsNoCompilingOrConverting_data();
    void utf8ReplyNeedsNoCompilingOrConverting();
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
    // Only the value loses its blanks; the two in front of "Indented" stay in the key.
    QTest::newRow("value trimmed, name kept as received")
        << QByteArray("x-Mixed-CASE:  \t spaced value \t\r\n  Indented: v\r\n")
        << HeaderMap{{"x-Mixed-CASE", "spaced value"}, {"  Indented", "v"}} << QStringList()
        << HeaderMap{{"x-Mixed-CASE", "spaced value"}, {"  Indented", "v"}};
    QTest::newRow("name ends at the first colon")
        << QByteArray("Location: http://127.0.0.1:8080/a?b=c:d\r\n")
        << HeaderMap{{"Location", "http://127.0.0.1:8080/a?b=c:d"}}
        << QStringList{"http://127.0.0.1:8080/a?b=c:d"}
        << HeaderMap{{"Location", "http://127.0.0.1:8080/a?b=c:d"}};
    // The three results part ways here: X-K is 2 in both maps, Location survives in the full map
    // as the last target only, and the list keeps both targets in order. The final map has no
    // Location, since the 200 block brought none.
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
    // Trailers come after the blank line that ends the block, but no new status line precedes
    // them. Blank lines do not separate blocks, only status lines do.
    QTest::newRow("trailers belong to the final block")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nA: 1\r\n\r\n"
                      "X-Trailer: t\r\n\r\n")
        << HeaderMap{{"A", "1"}, {"X-Trailer", "t"}} << QStringList()
        << HeaderMap{{"A", "1"}, {"X-Trailer", "t"}};
    // A status line counts only at the start of a line. Were the one inside X-Note taken, the
    // outcome here would still rest on the last block, which holds B alone.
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
    // The explicit length carries the bytes behind the NUL into the array; built from the bare
    // literal it would end there and the row would test nothing.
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
    // An absent header gives an empty value, which compares equal to that of a header sent without
    // one.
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
    // Quotes stay in the name because the codec lookup ignores them, as the "quoted GBK found" row
    // of the conversion test shows.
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
    // An exact match is enough because the header and meta readers upper-case what they find: a
    // declared "uhc" arrives as "UHC" and is then corrected to EUC-KR.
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

    // The three sources are made to disagree, or the order could not be seen: the header says
    // Big5, the tag says GBK, and the bytes are GBK. The next row has Korean bytes under a GBK
    // tag, and the declaration still wins over the content.
    QTest::newRow("header first")
        << HeaderMap{{"Content-Type", "text/html; charset=big5"}}
        << QByteArray("<meta charset=\"gbk\">" + gbk) << "BIG5";
    QTest::newRow("meta second") << HeaderMap() << QByteArray("<meta charset=\"gbk\">" + korean)
                                 << "GBK";
    QTest::newRow("lower-case header first")
        << HeaderMap{{"content-type", "text/html; charset=big5"}}
        << QByteArray("<meta charset=\"gbk\">" + gbk) << "BIG5";
    // Detection names the larger set GB18030 for GBK bytes, so the result differs from the name
    // the text was encoded with.
    QTest::newRow("detection last") << HeaderMap() << gbk << "GB18030";
    QTest::newRow("detected UHC corrected") << HeaderMap() << korean << "EUC-KR";
    QTest::newRow("declared UHC corrected")
        << HeaderMap{{"Content-Type", "text/html; charset=uhc"}} << QByteArray("x") << "EUC-KR";
    QTest::newRow("meta IBM852 corrected")
        << HeaderMap() << QByteArray("<meta charset=\"ibm852\">") << "UTF-8";
    // With nothing declared and nothing to detect the charset stays empty, which convertToUtf8
    // takes as leave the body alone.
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
    // The byte 0xFF cannot occur in UTF-8, so decoding and encoding again would turn it into the
    // three bytes EF BF BD. Getting it back unchanged shows that no conversion took place.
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

void TestResponseDecoding::headerLinesAsBefore_data()
{
    QTest::addColumn<QByteArray>("raw");
    // Plain literals convert to QByteArray up to their first NUL, so the rows with a NUL inside
    // pass a counted array instead.
    const auto row = [](const char *name, const QByteArray &raw) { QTest::newRow(name) << raw; };
    row("typical", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 3\r\n\r\n");
    row("LF only", "HTTP/1.1 200 OK\nA: 1\nB: 2\n\n");
    // With no LF the whole input is one line: the name is "HTTP/1.1 200 OK\rA" and the value
    // "1\rB: 2".
    row("CR only, one line", "HTTP/1.1 200 OK\rA: 1\rB: 2\r\r");
    // The CR serves as the one character the value needs and is then trimmed away, so the header
    // exists with an empty value. In the next row, with LF alone, nothing follows the colon and
    // there is no header.
    row("no value after colon, CRLF", "X-Empty:\r\nY: y\r\n");
    row("no value after colon, LF", "X-Empty:\nY: y\n");
    row("no value at the end", "Y: y\r\nX-Empty:");
    row("blank value", "X-Blank:   \r\n");
    row("no colon", "JustText\r\nA: 1\r\n");
    row("colon first", ":a:b\r\n");
    row("colon first, no second", ":ab\r\n");
    // Each line yields the name ":", since the first colon has to serve as the name and the second
    // as the separator. The last line wins with the value "::".
    row("only colons", "::\r\n:::\r\n::::\n");
    row("empty name is impossible", ": v\r\n");
    row("spaces around name", "  A  :  v  \r\n");
    row("tab and vertical tab", "\tA\x0b:\x0cv\x0b\r\n");
    row("status line with a colon", "HTTP/1.1 200 Note: x\r\nA: 1\r\n");
    // Only the first status line is well formed. The others lack a version, are in lower case,
    // have two spaces or have two digits, so the final block starts at 0 and holds A to E.
    row("status lines, odd forms",
        "HTTP/1.1 302 F\r\nA: 1\r\nHTTP/ 200\r\nB: 2\r\nhttp/1.1 200\r\nC: 3\r\n"
        "HTTP/1.1  200\r\nD: 4\r\nHTTP/1.1 20\r\nE: 5\r\n");
    // A tab inside the version breaks the first status line, but the invalid byte in the second
    // becomes U+FFFD, which is no blank, so that line counts and only C is final.
    row("status line with tab version", "A: 1\r\nHTTP/1\t1 200\r\nB: 2\r\nHTTP/x\x85y 404\r\nC: 3\r\n");
    row("status line with a tab for the space", "A: 1\r\nHTTP/1.1\t200 OK\r\nB: 2\r\n");
    row("status line with a blank inside the version",
        "A: 1\r\nHTTP/1\r 200\r\nB: 2\r\nHTTP/1\x0b 200\r\nC: 3\r\nHTTP/1\x0c 200\r\nD: 4\r\n");
    row("status code run on", "A: 1\r\nHTTP/1.1 2000x\r\nB: 2\r\n");
    row("status line at the very end", "A: 1\r\nHTTP/1.1 200");
    row("indented status line", "A: 1\r\n HTTP/1.1 200 OK\r\nB: 2\r\n");
    row("several blocks", "HTTP/1.1 301 M\r\nLocation: /a\r\nA: 1\r\n\r\nHTTP/1.1 200 OK\r\nA: 2\r\n\r\n");
    row("same name twice, later wins", "A: 1\r\nA: 2\r\na: 3\r\n");
    // The redirects are "/x", "/y" and an empty one from the bare "Location:". That last line also
    // leaves the Location key empty in the map, and "/q" belongs to another name.
    row("location forms", "Location: /x\r\nlocation:/y\r\nLOCATION : /z\r\nLocation:\r\nX-Location: /q\r\n");
    row("NUL cuts", QByteArray("A: 1\r\nB: 2\0\r\nC: 3\r\n", 19));
    row("NUL first", QByteArray("\0A: 1\r\n", 7));
    row("BOM first", "\xef\xbb\xbfHTTP/1.1 200 OK\r\nA: 1\r\n");
    row("invalid UTF-8", "X-\xff: \xc3(\r\nY: \xe5\x85\r\n");
    row("outside the BMP", "X-\xf0\x9f\x98\x80: \xf0\x9f\x98\x80:\xf0\x9f\x98\x80\r\n");
    // U+2028 and U+0085 do not end a line for the pattern, so this is one header A. The literals
    // are split because B and C would extend the hex escapes.
    row("Unicode line separators stay in the line",
        "A: 1\xe2\x80\xa8" "B: 2\xc2\x85" "C: 3\r\n");
    row("Unicode blanks are not trimmed", "A: \xe3\x80\x80v\xc2\xa0\r\n");
    row("empty", "");
    row("just line ends", "\r\n\r\n\n\n");
}

void TestResponseDecoding::headerLinesAsBefore()
{
    QFETCH(QByteArray, raw);
    const tReplyHeaders now = parseHeaderLines(raw);
    const tReplyHeaders then = before::parseHeaderLines(raw);
    QCOMPARE(now.headers, then.headers);
    QCOMPARE(now.finalHeaders, then.finalHeaders);
    QCOMPARE(now.locations, then.locations);
}

void TestResponseDecoding::randomHeaderBlocksAsBefore()
{
    // A fixed seed gives the same inputs on every run, so a failure can be repeated.
    QRandomGenerator random(7031);
    int withHeaders = 0;
    int withFinalBlock = 0;
    for (int i = 0; i < 20000; ++i) {
        // Half of the inputs are loose pieces, up to 24 of them, and half are built line by line,
        // which makes proper blocks far more frequent.
        const QByteArray raw = random.bounded(2) == 0 ? randomBytes(random, headerPieces(), 24)
                                                      : randomHeaderBlock(random);
        const tReplyHeaders now = parseHeaderLines(raw);
        const tReplyHeaders then = before::parseHeaderLines(raw);
        // Compared by hand so that a failure can print the input, percent-encoded because it may
        // hold NULs, control characters and invalid UTF-8.
        if (now.headers != then.headers || now.finalHeaders != then.finalHeaders
            || now.locations != then.locations)
            QFAIL(qPrintable(QStringLiteral("differs for %1").arg(QString::fromLatin1(raw.toPercentEncoding()))));
        QCOMPARE(charsetFromContentType(now.finalHeaders), before::charsetFromContentType(then.finalHeaders));
        withHeaders += now.headers.isEmpty() ? 0 : 1;
        // Final headers are also in the full map, so a smaller final map means that an earlier
        // block brought a name the final one lacks. Blocks whose earlier names all came again are
        // not counted.
        withFinalBlock += now.finalHeaders.size() < now.headers.size() ? 1 : 0;
    }
    // The pieces make both common: the comparison is not about empty maps.
    qInfo("%d blocks with headers, %d with a final block of its own", withHeaders, withFinalBlock);
    QVERIFY(withHeaders > 8000);
    QVERIFY(withFinalBlock > 1000);
}

void TestResponseDecoding::contentTypeCharsetAsBefore_data()
{
    QTest::addColumn<QByteArray>("contentType");
    const auto row = [](const char *name, const QByteArray &value) { QTest::newRow(name) << value; };
    row("plain", "text/html; charset=utf-8");
    row("upper key and name", "TEXT/HTML; CHARSET=UTF-8");
    row("mixed case key", "text/html; ChArSeT=gbk");
    // Ignoring case in Unicode text makes the long s equal to s, so the pattern finds this key and
    // the hand-written reader has to find it as well.
    row("long s in the key", "text/html; char\xc5\xbf" "et=gbk");
    row("kelvin sign is no k", "text/html; \xe2\x84\xaa" "charset=gbk");
    row("spaces around the name", "text/html; charset=  gbk  ");
    row("tab and blanks", "text/html;charset=\tgbk \t;x=1");
    row("space before the equals sign", "text/html; charset =gbk");
    row("space after the equals sign only", "text/html; charset= ");
    row("double quotes kept", "text/html; charset=\"utf-8\"");
    row("single quotes kept", "text/html; charset='utf-8'");
    row("several parameters, first wins", "text/html; charset=gbk; charset=utf-8");
    row("empty first, later found", "text/html; charset=;charset=big5");
    row("empty at the end", "text/html; charset=");
    row("inside a longer word", "text/html; xcharset=gbk");
    // The value runs to the next semicolon, whatever it holds, so the result is "CHARSET=GBK".
    row("key repeated without separator", "charset=charset=gbk");
    row("no charset", "application/json");
    row("Unicode blanks trimmed", "text/html; charset=\xe3\x80\x80gbk\xc2\xa0");
    row("special upper casing", "text/html; charset=stra\xc3\x9f" "e");
    row("invalid UTF-8", "text/html; charset=\xff\xc3");
    row("line break in value", "text/html; charset=g\nbk");
    row("only the key", "charset=x");
    row("empty", "");
}

void TestResponseDecoding::contentTypeCharsetAsBefore()
{
    QFETCH(QByteArray, contentType);
    // Two spellings of the name go through the lookup, beside a second header whose charset must
    // not be picked up.
    for (const QByteArray &name : {QByteArray("Content-Type"), QByteArray("content-TYPE")}) {
        const HeaderMap headers{{name, contentType}, {"X-Other", "charset=big5"}};
        QCOMPARE(charsetFromContentType(headers), before::charsetFromContentType(headers));
    }
}

void TestResponseDecoding::randomContentTypesAsBefore()
{
    QRandomGenerator random(9127);
    int named = 0;
    for (int i = 0; i < 20000; ++i) {
        const HeaderMap headers{{"Content-Type", randomBytes(random, headerPieces(), 8)}};
        const QString then = before::charsetFromContentType(headers);
        QCOMPARE(charsetFromContentType(headers), then);
        named += then.isEmpty() ? 0 : 1;
    }
    qInfo("%d of them name a charset", named);
    // If few values named a charset, the loop would mostly compare empty with empty; this floor
    // keeps the test meaningful when the pieces change.
    QVERIFY(named > 500);
}

void TestResponseDecoding::metaCharsetAsBefore_data()
{
    QTest::addColumn<QByteArray>("body");
    const auto row = [](const char *name, const QByteArray &body) { QTest::newRow(name) << body; };
    row("http-equiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">");
    row("short", "<meta charset=\"utf-8\">");
    // The gap needs one character; taking the "c" for it leaves "harset=", so there is no charset.
    // The next row has a space to spare and gives GBK.
    row("no character between tag and key", "<metacharset=gbk>");
    row("one character between", "<meta charset=gbk>");
    row("upper case", "<META CHARSET=BIG5>");
    row("long s in the key", "<meta char\xc5\xbf" "et=gbk>");
    // After the first key one quote is skipped and the second cannot start a name, so the search
    // moves on to the later key and finds GBK.
    row("empty quoted name, later key", "<meta charset=\"\" x charset=gbk>");
    row("empty quoted name only", "<meta charset=\"\">");
    // The optional skip takes the first dash, giving "UTF-8". In the next row nothing would be
    // left after the skip, so the pattern steps back and the dash itself is the name; two dashes
    // and an x give "-X".
    row("dash after the equals sign", "<meta charset=-utf-8>");
    row("dash alone", "<meta charset=->");
    row("two dashes", "<meta charset=--x>");
    row("two quotes", "<meta charset=\"\"gbk>");
    // The pattern sees one character here although UTF-16 stores two units, so it is skipped whole
    // and the name is "UTF-8".
    row("character outside the BMP skipped", "<meta charset=\xf0\x9f\x98\x80utf-8>");
    row("character outside the BMP alone", "<meta charset=\xf0\x9f\x98\x80>");
    row("non-ASCII letter skipped", "<meta charset=\xc3\xa9gbk>");
    // Only ASCII counts as a word character, so the name stops at the accented letter and is "GB".
    row("non-ASCII letters end the name", "<meta charset=gb\xc3\xa9k>");
    row("kelvin sign ends the name", "<meta charset=gb\xe2\x84\xaak>");
    // A line feed is allowed after the equals sign, where it is the one skipped character, but not
    // between the tag and the key as in the next row.
    row("line break after the key", "<meta charset=\ngbk>");
    row("line break before the key", "<meta\ncharset=gbk>");
    row("line break inside, key on the next line", "<meta x\n<meta charset=big5>");
    row("second tag on the same line", "<meta x> <meta charset=gbk>");
    row("first tag fails, second line wins", "<meta charset=\"\">\n<meta charset=euc-kr>");
    row("first tag wins", "<meta charset=gbk><meta charset=utf-8>");
    row("key before the tag", "charset=gbk <meta x>");
    row("underscore and digits", "<meta charset=x_1-2>");
    row("after a NUL", QByteArray("<meta x\0 charset=gbk>", 21));
    row("NUL before the tag", QByteArray("ab\0<meta charset=gbk>", 21));
    row("BOM first", "\xef\xbb\xbf<meta charset=gbk>");
    row("invalid UTF-8 inside the tag", "<me\xc3ta charset=gbk>");
    row("invalid UTF-8 between", "<meta \xff\xc3 charset=gbk>");
    row("spelt apart", "<me ta charset=gbk>");
    row("tag at the very end", "x<meta");
    row("key at the very end", "<meta charset=");
    row("no tag", "{\"q\":\"charset=gbk\"}");
    row("empty", "");
}

void TestResponseDecoding::metaCharsetAsBefore()
{
    QFETCH(QByteArray, body);
    QCOMPARE(charsetFromMetaTag(body), before::charsetFromMetaTag(body));
}

void TestResponseDecoding::randomMetaTagsAsBefore()
{
    QRandomGenerator random(4423);
    int named = 0;
    for (int i = 0; i < 20000; ++i) {
        const QByteArray body = randomBytes(random, metaPieces(), 14);
        const QString then = before::charsetFromMetaTag(body);
        const QString now = charsetFromMetaTag(body);
        // The message carries both answers and the encoded body, enough to turn a random failure
        // into a row of the table above.
        if (now != then)
            QFAIL(qPrintable(QStringLiteral("\"%1\" for %2, before \"%3\"")
                                 .arg(now, QString::fromLatin1(body.toPercentEncoding()), then)));
        named += then.isEmpty() ? 0 : 1;
    }
    qInfo("%d of them name a charset", named);
    QVERIFY(named > 500);
}

void TestResponseDecoding::decisionAsBefore_data()
{
    QTest::addColumn<HeaderMap>("headers");
    QTest::addColumn<QByteArray>("body");

    const QByteArray gbk = encode("GBK", QStringLiteral("关键词建议是搜索引擎的自动补全服务"));
    const QByteArray utf8 = QStringLiteral("[\"手机壳\",\"手机壳苹果\",\"手机壳华为\"]").toUtf8();
    QTest::newRow("UTF-8 declared") << HeaderMap{{"Content-Type", "application/json; charset=utf-8"}} << utf8;
    QTest::newRow("UTF-8 undeclared") << HeaderMap{{"Content-Type", "application/json"}} << utf8;
    // The body is UTF-8 but its tag says GBK; both sides must follow the tag and so convert it as
    // GBK.
    QTest::newRow("UTF-8 with a meta tag")
        << HeaderMap() << QByteArray("<meta charset=\"gbk\">" + utf8);
    QTest::newRow("header beats meta")
        << HeaderMap{{"content-type", "text/html; charset=big5"}} << QByteArray("<meta charset=gbk>" + gbk);
    // An empty name in the header counts as none, so the tag decides.
    QTest::newRow("empty header charset falls to meta")
        << HeaderMap{{"Content-Type", "text/html; charset="}} << QByteArray("<meta charset=gbk>" + gbk);
    QTest::newRow("GBK undeclared") << HeaderMap() << gbk;
    QTest::newRow("ASCII undeclared") << HeaderMap() << QByteArray("{\"q\":\"abc\"}");
    QTest::newRow("meta IBM852") << HeaderMap() << QByteArray("<meta charset=ibm852>");
    QTest::newRow("empty") << HeaderMap() << QByteArray();
}

void TestResponseDecoding::decisionAsBefore()
{
    QFETCH(HeaderMap, headers);
    QFETCH(QByteArray, body);
    const QString charset = decideCharset(headers, body);
    QCOMPARE(charset, before::decideCharset(headers, body));
    // Both sides use the current convertToUtf8, so this compares the effect of the two charsets
    // and not two ways of converting.
    QCOMPARE(convertToUtf8(body, charset), convertToUtf8(body, before::decideCharset(headers, body)));
}

void TestResponseDecoding::utf8ReplyNeedsNoCompilingOrConverting_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::newRow("HTTP/1.1") << QByteArray(
        "HTTP/1.1 200 OK\r\nServer: nginx\r\nDate: Tue, 11 Jun 2024 08:00:00 GMT\r\n"
        "Content-Type: application/json; charset=utf-8\r\nContent-Length: 74\r\n"
        "Connection: keep-alive\r\nCache-Control: no-cache\r\n\r\n");
    // The redirect declares GBK and the final response UTF-8, under keys that differ in case, so
    // the full map would hold both. The charset has to come from finalHeaders alone.
    QTest::newRow("HTTP/2 lower case, after a redirect") << QByteArray(
        "HTTP/1.1 302 Found\r\nLocation: https://x.test/s\r\nContent-Type: text/html; charset=gbk\r\n\r\n"
        "HTTP/2 200\r\ncontent-type: text/javascript;charset=UTF-8\r\ncontent-length: 74\r\n\r\n");
}

// The common case: the final response declares UTF-8. Header lines and the
// charset are read without any regular expression, and the body is handed
// back as it is, not converted and not even copied.
void TestResponseDecoding::utf8ReplyNeedsNoCompilingOrConverting()
{
    QFETCH(QByteArray, raw);
    const QByteArray body = QStringLiteral("jsonp2({\"g\":[{\"q\":\"手机壳\"},{\"q\":\"手机壳苹果\"}]})").toUtf8();

    // The count is taken right before the three decoding steps and checked right after them. The
    // reference readers run later, since their own compilations would spoil the comparison.
    const int compilesBefore = pcrecount::compiles;
    const tReplyHeaders headers = parseHeaderLines(raw);
    const QString charset = decideCharset(headers.finalHeaders, body);
    const QByteArray converted = convertToUtf8(body, charset);
    QCOMPARE(pcrecount::compiles, compilesBefore);

    QCOMPARE(charset, QStringLiteral("UTF-8"));
    QCOMPARE(converted, body);
    QCOMPARE(converted.constData(), body.constData());

    // The count does see compilations: the former readers compiled.
    QCOMPARE(before::decideCharset(before::parseHeaderLines(raw).finalHeaders, body), charset);
    // Parsing the headers compiles two patterns and reading the Content-Type a third, hence 3. The
    // meta pattern is not reached, because the header already names the charset.
    QVERIFY(pcrecount::compiles >= compilesBefore + 3);
}

// Runs on a QCoreApplication, so no display is needed. The moc output is included after it because
// the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestResponseDecoding)
#include "tst_responsedecoding.moc"
