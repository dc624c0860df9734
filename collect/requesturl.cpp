/*
 * Builds request addresses by text substitution and derives a referer from an address.
 */
#include "requesturl.h"

#include <QUrl>

QString buildRequestUrl(const QString &tmpl, const QString &keyword, qint64 ms, qint64 s)
{
    QString url = tmpl;
    // Goes first: encoding turns a keyword's own "{ms}" into "%7Bms%7D", which the later
    // replacements pass over.
    url.replace(QStringLiteral("{key}"), QString::fromLatin1(keyword.toUtf8().toPercentEncoding()));
    url.replace(QStringLiteral("{ms}"), QString::number(ms));
    url.replace(QStringLiteral("{s}"), QString::number(s));
    return url;
}

QString refererFor(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    return parsed.scheme() + QStringLiteral("://") + parsed.host(QUrl::FullyDecoded);
}
