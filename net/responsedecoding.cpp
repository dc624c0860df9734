#include "responsedecoding.h"

#include <QRegularExpression>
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

} // namespace

tReplyHeaders parseHeaderLines(const QByteArray &rawHeaders)
{
    tReplyHeaders result;
    // "." stops at a line break, so every match stays within one line;
    // status lines and the empty block ends have no colon and never match.
    const QRegularExpression line(QStringLiteral("(.+?):(.+)"),
                                  QRegularExpression::CaseInsensitiveOption);
    const QString text = textUpToFirstNul(rawHeaders);

    // Every response (a redirect, a proxy's CONNECT answer, the final one)
    // opens with its status line; the last one starts the final block.
    const QRegularExpression statusLine(QStringLiteral("^HTTP/\\S+ \\d{3}"),
                                        QRegularExpression::MultilineOption);
    int finalBlockStart = 0;
    auto status = statusLine.globalMatch(text);
    while (status.hasNext())
        finalBlockStart = status.next().capturedStart();

    auto it = line.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QByteArray name = m.captured(1).toUtf8();
        // QByteArray::trimmed strips exactly the ASCII white space
        // (space, \t, \r, \n, \v, \f), not Unicode spaces.
        const QByteArray value = m.captured(2).toUtf8().trimmed();
        result.headers.insert(name, value);
        if (m.capturedStart() >= finalBlockStart)
            result.finalHeaders.insert(name, value);
        if (name.compare("Location", Qt::CaseInsensitive) == 0)
            result.locations.append(QString::fromUtf8(value));
    }
    return result;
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
    const QRegularExpression re(QStringLiteral("charset=([^;]+)"),
                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(contentType));
    if (!m.hasMatch())
        return QString();
    // Quotes are kept on purpose: a quoted name matches no codec and the
    // body is then left as received.
    return m.captured(1).trimmed().toUpper();
}

QString charsetFromMetaTag(const QByteArray &body)
{
    // The optional non-word character skips one quote, so both
    // content="text/html; charset=gb2312" and charset="utf-8" are found.
    const QRegularExpression re(QStringLiteral("<meta.+?charset=[^\\w]?([-\\w]+)"),
                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(textUpToFirstNul(body));
    if (!m.hasMatch())
        return QString();
    return m.captured(1).trimmed().toUpper();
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
