#pragma once

#include "fixtureprocess.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

// Runs tests/fixtures/proxy_pool.py: members proxies on 127.0.0.1, each on
// a port of its own, steered and read through the control port.
class ProxyPoolServer
{
public:
    // rate: what each member lets through to one path a second; 0 = no limit.
    bool start(int members, int rate = 0, QString *error = nullptr);
    void stop() { m_process.stop(); }

    QList<int> memberPorts() const;
    // One "http://127.0.0.1:<port>" a member, as the proxy list takes them.
    QStringList proxyLines() const;

    // "member=1&mode=ban&ban=/AS/" and the like; true when the fixture took it.
    bool control(const QString &query) const;
    void reset() const;
    // Per member: port, mode, connections, tunnels, requests, refused.
    QJsonArray records() const;
    // The request lines member i carried.
    QStringList requestsOf(int member) const;

private:
    QByteArray get(const QString &pathAndQuery) const;

    FixtureProcess m_process;
};
