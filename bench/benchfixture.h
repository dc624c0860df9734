#pragma once

#include "engine.h"
#include "suggestserver.h"

#include <QList>
#include <QString>
#include <QStringList>

struct BenchOptions;
class TestCertificate;

// The fixture suggestion server as the benchmark runs it: keeping
// connections open as real services do, over http or https, with count
// suggestions per reply.
class BenchFixture
{
public:
    // Starts the server with latencyMs per reply; https needs a certificate
    // that every request already trusts. On failure *error says why.
    bool start(const BenchOptions &options, bool https, const TestCertificate *certificate,
               int latencyMs, QString *error);

    QString scheme() const { return m_https ? QStringLiteral("https") : QStringLiteral("http"); }
    int port() const { return m_server.port(); }
    QString baseUrl() const;
    // Sets latency, mode and the like (see the fixture's /__control).
    bool control(const QString &query) const;
    // The 27 sources with every host at base (this server or a relay in front).
    static QList<tEngine> enginesAt(const QString &base);
    QList<tEngine> engines() const { return enginesAt(baseUrl()); }
    // Seconds of CPU the server process has used so far; -1 when unknown.
    double cpuSeconds() const;

private:
    SuggestServer m_server;
    bool m_https = false;
    qint64 m_pid = -1;
};
