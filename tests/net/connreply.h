#pragma once

#include "httpfixture.h"
#include "httprequest.h"

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

// What http_fixture.py's /conn route tells about the connection a request
// used.
struct ConnReply
{
    int connection = -1;  // numbered by the server as it accepts them
    int requestOnIt = -1; // 1 for the first request on a connection
    int resumed = -1;     // 1 when the TLS session was resumed
    QString error;        // empty when the request succeeded
};

// Parses "name=<number>" out of space separated fields; -1 when absent.
inline int fieldOf(const QByteArray &text, const QByteArray &name)
{
    for (const QByteArray &field : text.split(' ')) {
        if (field.startsWith(name + '='))
            return field.mid(name.size() + 1).toInt();
    }
    return -1;
}

inline ConnReply askConnection(const HttpFixture &server, const QString &caInfo,
                               const QString &query = QString())
{
    HttpRequest request;
    request.setCaInfo(caInfo);
    const QByteArray body = request.get(server.url(QStringLiteral("/conn") + query));
    ConnReply reply;
    reply.connection = fieldOf(body, "conn");
    reply.requestOnIt = fieldOf(body, "request");
    reply.resumed = fieldOf(body, "resumed");
    if (request.curlCode() != CURLE_OK || reply.connection < 0 || reply.requestOnIt < 0)
        reply.error = request.errorText() + QStringLiteral(" | ") + QString::fromUtf8(body);
    return reply;
}
