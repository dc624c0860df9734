#include "responsedecoding.h"

#include <QTextCodec>

#include <uchardet.h>

#include <mutex>

namespace {

// Qt already serialises codec lookups, but with a lock that
// ThreadSanitizer cannot see inside the unsanitized Qt library. Taking our
// own lock as well keeps sanitizer runs of the fetch threads meaningful;
// a lookup is far too short for the lock to matter.
QTextCodec *findCodec(const QByteArray &name)
{
    static std::mutex lookupLock;
    const std::lock_guard<std::mutex> guard(lookupLock);
    return QTextCodec::codecForName(name);
}

// Replies are read as text only up to their first zero byte.
QString textUpToFirstNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

// Lower-case ASCII texts that the readers below look for, ignoring case.
const QLatin1String kCharsetKey("charset=");
const QLatin1String kMetaTag("<meta");

// c against the lower-case ASCII character expected, ignoring case the way
// PCRE2 does in UTF mode, where U+017F (long s) folds to "s" as well.
bool equalsCaseless(QChar c, char expected)
{
    const ushort u = c.unicode();
    if (u == ushort(expected))
        return true;
    if (expected >= 'a' && expected <= 'z' && u == ushort(expected - 'a' + 'A'))
        return true;
    return expected == 's' && u == 0x017F;
}

// The caller makes sure that word.size() characters follow at.
bool startsWithCaseless(const QChar *at, QLatin1String word)
{
    for (int i = 0; i < word.size(); ++i) {
        if (!equalsCaseless(at[i], word.at(i).toLatin1()))
            return false;
    }
    return true;
}

int indexOfCaseless(const QString &text, QLatin1String word, int from)
{
    const QChar *const chars = text.constData();
    for (int at = from; at + word.size() <= text.size(); ++at) {
        if (startsWithCaseless(chars + at, word))
            return at;
    }
    return -1;
}

// "<meta" in the bytes up to the first NUL, any case. None of its letters
// has a non-ASCII caseless twin, and UTF-8 decoding never turns other
// bytes into ASCII nor makes bytes vanish between two ASCII characters.
bool containsMetaTagStart(const QByteArray &body)
{
    const char *const bytes = body.constData();
    int end = body.indexOf('\0');
    if (end < 0)
        end = body.size();
    for (int at = 0; at + kMetaTag.size() <= end; ++at) {
        if (bytes[at] != '<')
            continue;
        int i = 1;
        while (i < kMetaTag.size() && equalsCaseless(QLatin1Char(bytes[at + i]), kMetaTag.at(i).toLatin1()))
            ++i;
        if (i == kMetaTag.size())
            return true;
    }
    return false;
}

ushort unitOf(QChar c)
{
    return c.unicode();
}

ushort unitOf(char c)
{
    return uchar(c);
}

bool isAsciiSpaceUnit(ushort u)
{
    return u == ' ' || (u >= '\t' && u <= '\r');
}

bool isAsciiDigitUnit(ushort u)
{
    return u >= '0' && u <= '9';
}

// \w without Unicode properties: ASCII letters, digits and "_".
bool isAsciiWordChar(QChar c)
{
    const ushort u = c.unicode();
    return isAsciiDigitUnit(u) || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
}

// "HTTP/", one or more non-blank characters, one space and three digits.
template<typename Char>
bool isStatusLineAt(const Char *at, const Char *end)
{
    static const char prefix[] = "HTTP/";
    const int prefixSize = int(sizeof prefix) - 1;
    if (end - at < prefixSize + 5)
        return false;
    for (int i = 0; i < prefixSize; ++i) {
        if (unitOf(at[i]) != ushort(prefix[i]))
            return false;
    }
    const Char *p = at + prefixSize;
    const Char *const versionStart = p;
    while (p < end && !isAsciiSpaceUnit(unitOf(*p)))
        ++p;
    return p > versionStart && end - p >= 4 && unitOf(*p) == ' ' && isAsciiDigitUnit(unitOf(p[1]))
           && isAsciiDigitUnit(unitOf(p[2])) && isAsciiDigitUnit(unitOf(p[3]));
}

template<typename Char>
int lineEndFrom(const Char *chars, int from, int size)
{
    while (from < size && unitOf(chars[from]) != '\n')
        ++from;
    return from;
}

QByteArray bytesOf(const QChar *chars, int length)
{
    return QStringView(chars, length).toUtf8();
}

QByteArray bytesOf(const char *chars, int length)
{
    return QByteArray(chars, length);
}

// The header lines of chars: UTF-16 text, or bytes when they are all ASCII
// and so already are what the UTF-8 round trip would give.
template<typename Char>
tReplyHeaders readHeaderLines(const Char *chars, int size)
{
    tReplyHeaders result;

    // Every response (a redirect, a proxy's CONNECT answer, the final one)
    // opens with its status line; the last one starts the final block.
    int finalBlockStart = 0;
    for (int lineStart = 0; lineStart < size; lineStart = lineEndFrom(chars, lineStart, size) + 1) {
        if (isStatusLineAt(chars + lineStart, chars + size))
            finalBlockStart = lineStart;
    }
    // With one block, or none marked, the final block is everything.
    const bool oneBlock = finalBlockStart == 0;

    // A name runs from the line start to the first colon after its first
    // character, and the value, which must not be empty, to the line end;
    // status lines and the empty block ends have no such colon.
    for (int lineStart = 0; lineStart < size;) {
        const int lineEnd = lineEndFrom(chars, lineStart, size);
        int colon = lineStart + 1;
        while (colon < lineEnd - 1 && unitOf(chars[colon]) != ':')
            ++colon;
        if (colon < lineEnd - 1) {
            // Trimmed as QByteArray::trimmed does: the ASCII white space
            // (space, \t, \r, \n, \v, \f), not Unicode spaces.
            int valueStart = colon + 1;
            int valueEnd = lineEnd;
            while (valueStart < valueEnd && isAsciiSpaceUnit(unitOf(chars[valueStart])))
                ++valueStart;
            while (valueEnd > valueStart && isAsciiSpaceUnit(unitOf(chars[valueEnd - 1])))
                --valueEnd;
            const QByteArray name = bytesOf(chars + lineStart, colon - lineStart);
            const QByteArray value = bytesOf(chars + valueStart, valueEnd - valueStart);
            result.headers.insert(name, value);
            if (!oneBlock && lineStart >= finalBlockStart)
                result.finalHeaders.insert(name, value);
            if (name.compare("Location", Qt::CaseInsensitive) == 0)
                result.locations.append(QString::fromUtf8(value));
        }
        lineStart = lineEnd + 1;
    }
    if (oneBlock)
        result.finalHeaders = result.headers;
    return result;
}

// The meta tag's charset name that starts at `at`: one optional non-word
// character (a whole surrogate pair counts as one), then a run of word
// characters and "-"; should the run after the skipped character be empty,
// the run right at `at`. Empty when there is neither.
QStringRef metaCharsetName(const QString &text, int at)
{
    const auto runFrom = [&text](int start) {
        int end = start;
        while (end < text.size()
               && (isAsciiWordChar(text.at(end)) || text.at(end) == QLatin1Char('-')))
            ++end;
        return text.midRef(start, end - start);
    };
    if (at < text.size() && !isAsciiWordChar(text.at(at))) {
        const bool pair = text.at(at).isHighSurrogate() && at + 1 < text.size()
                          && text.at(at + 1).isLowSurrogate();
        const QStringRef afterSkip = runFrom(at + (pair ? 2 : 1));
        if (!afterSkip.isEmpty())
            return afterSkip;
    }
    return runFrom(at);
}

} // namespace

// The header, meta tag and status line readers below scan by hand what
// regular expressions used to find; they are on every reply's path, and
// compiling the expressions cost more than the rest of the decoding. They
// keep those expressions' exact rules (PCRE2 in UTF mode, LF the only line
// break): "." is any character but LF; \s, \w and \d are ASCII only; a
// caseless "s" also matches U+017F LATIN SMALL LETTER LONG S.

tReplyHeaders parseHeaderLines(const QByteArray &rawHeaders)
{
    // Read up to the first zero byte, like the rest of a reply. Header
    // blocks are nearly always ASCII and are read as they are; anything
    // else is decoded first (invalid sequences become U+FFFD, a leading
    // BOM goes).
    const char *const bytes = rawHeaders.constData();
    int size = 0;
    bool ascii = true;
    for (; size < rawHeaders.size() && bytes[size] != '\0'; ++size)
        ascii = ascii && uchar(bytes[size]) < 0x80;
    if (ascii)
        return readHeaderLines(bytes, size);
    const QString text = QString::fromUtf8(bytes, size);
    return readHeaderLines(text.constData(), text.size());
}

QByteArray headerIgnoringCase(const QMap<QByteArray, QByteArray> &headers,
                              const QByteArray &name)
{
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return QByteArray();
}

QString charsetFromContentType(const QMap<QByteArray, QByteArray> &headers)
{
    const QByteArray contentType = headerIgnoringCase(headers, "Content-Type");
    if (contentType.isEmpty())
        return QString();
    // The first "charset=" (any case) followed by a name: everything up to
    // the next ";" or the end.
    const QString value = QString::fromUtf8(contentType);
    const QChar *const chars = value.constData();
    const int size = value.size();
    for (int at = 0; at + kCharsetKey.size() < size; ++at) {
        const int nameStart = at + kCharsetKey.size();
        if (chars[nameStart] == QLatin1Char(';') || !startsWithCaseless(chars + at, kCharsetKey))
            continue;
        int nameEnd = value.indexOf(QLatin1Char(';'), nameStart);
        if (nameEnd < 0)
            nameEnd = size;
        // Quotes are kept on purpose: a quoted name matches no codec and the
        // body is then left as received.
        return value.mid(nameStart, nameEnd - nameStart).trimmed().toUpper();
    }
    return QString();
}

QString charsetFromMetaTag(const QByteArray &body)
{
    // The tag is ASCII, and the decoded text holds "<meta" only where the
    // bytes do: most replies are told apart without decoding them.
    if (!containsMetaTagStart(body))
        return QString();

    // "<meta", at least one more character of the same line, "charset="
    // (any case) and a name of [-\w] characters, optionally after one
    // non-word character such as a quote: both content="text/html;
    // charset=gb2312" and charset="utf-8" are found. The first tag that
    // names one wins.
    const QString text = textUpToFirstNul(body);
    const QChar *const chars = text.constData();
    const int size = text.size();
    int from = 0;
    while (from < size) {
        const int tag = indexOfCaseless(text, kMetaTag, from);
        if (tag < 0)
            break;
        int lineEnd = text.indexOf(QLatin1Char('\n'), tag);
        if (lineEnd < 0)
            lineEnd = size;
        for (int at = tag + kMetaTag.size() + 1; at + kCharsetKey.size() <= lineEnd; ++at) {
            if (!startsWithCaseless(chars + at, kCharsetKey))
                continue;
            const QStringRef name = metaCharsetName(text, at + kCharsetKey.size());
            if (!name.isEmpty())
                return name.trimmed().toString().toUpper();
        }
        // A later tag on the same line sees a subset of the same candidates.
        from = lineEnd + 1;
    }
    return QString();
}

QString detectCharset(const QByteArray &body)
{
    QString charset;
    uchardet_t detector = uchardet_new();
    if (!detector)
        return charset;
    if (uchardet_handle_data(detector, body.constData(), size_t(body.size())) == 0) {
        uchardet_data_end(detector);
        const char *answer = uchardet_get_charset(detector);
        if (answer)
            charset = QString::fromUtf8(answer).toUpper();
    }
    uchardet_delete(detector);
    return charset;
}

QString correctCharsetName(const QString &charset)
{
    // Two detector answers stand for what the replies really are; Qt has
    // no codec named UHC, but EUC-KR reads the same Korean text.
    if (charset == QLatin1String("IBM852"))
        return QStringLiteral("UTF-8");
    if (charset == QLatin1String("UHC"))
        return QStringLiteral("EUC-KR");
    return charset;
}

QString decideCharset(const QMap<QByteArray, QByteArray> &headers, const QByteArray &body)
{
    QString charset = charsetFromContentType(headers);
    if (charset.isEmpty())
        charset = charsetFromMetaTag(body);
    if (charset.isEmpty())
        charset = detectCharset(body);
    return correctCharsetName(charset);
}

QByteArray convertToUtf8(const QByteArray &body, const QString &charset)
{
    if (charset.isEmpty() || charset == QLatin1String("UTF-8")
        || charset == QLatin1String("ASCII"))
        return body;
    QTextCodec *codec = findCodec(charset.toUtf8());
    if (!codec)
        return body;
    QString text = codec->toUnicode(body);
    const int nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    return text.toUtf8();
}
