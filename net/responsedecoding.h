#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Reading a reply: header lines, the character set of the body and its
// conversion to UTF-8. Plain functions so that they can be used and tested
// without a transfer.

// What the header lines of all responses of one transfer say. Names are
// kept as received; look them up with headerIgnoringCase, since HTTP/2
// sends them in lower case.
struct tReplyHeaders
{
    // Header name -> trimmed value; later lines win, also across the
    // header blocks of a redirect chain.
    QMap<QByteArray, QByteArray> headers;
    // Every "Location" value (name in any case), in arrival order.
    QStringList locations;
    // The lines of the last block only: from the last status line on, or
    // all lines when there is no status line.
    QMap<QByteArray, QByteArray> finalHeaders;
};

// Splits the collected header blocks (status lines and empty lines
// included) into name/value pairs.
tReplyHeaders parseHeaderLines(const QByteArray &rawHeaders);

// The value of the header called name in any letter case; empty when there
// is none. Should the map hold several spellings, the first in key order.
QByteArray headerIgnoringCase(const QMap<QByteArray, QByteArray> &headers,
                              const QByteArray &name);

// The charset named by the "Content-Type" header (any letter case), upper
// case; empty when there is no such header or it names no charset.
QString charsetFromContentType(const QMap<QByteArray, QByteArray> &headers);

// The charset named by the first <meta ... charset=...> tag of the body,
// upper case; empty when there is none.
QString charsetFromMetaTag(const QByteArray &body);

// uchardet's guess for the body, upper case; empty when it cannot tell.
QString detectCharset(const QByteArray &body);

// Replaces detector names that are known to be wrong guesses for our
// replies: "IBM852" -> "UTF-8", otherwise "UHC" -> "EUC-KR".
QString correctCharsetName(const QString &charset);

// Header first, then meta tag, then detection; then the corrections. Give
// it the headers of the response that carried the body.
QString decideCharset(const QMap<QByteArray, QByteArray> &headers, const QByteArray &body);

// The body re-encoded as UTF-8, cut before the first NUL of the decoded
// text. Returned unchanged when the charset is empty, "UTF-8", "ASCII" or
// unknown to Qt's codecs.
QByteArray convertToUtf8(const QByteArray &body, const QString &charset);
