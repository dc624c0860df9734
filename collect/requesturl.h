#pragma once

#include <QString>

// Fills a source's URL template: every "{key}" becomes the keyword's UTF-8
// bytes percent-encoded (RFC 3986 unreserved characters kept, upper-case
// hex), then every "{ms}" the millisecond time and every "{s}" the seconds.
QString buildRequestUrl(const QString &tmpl, const QString &keyword, qint64 ms, qint64 s);

// "scheme://host" of a URL: no user, port, path or trailing slash.
QString refererFor(const QString &url);
