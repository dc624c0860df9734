#include "proxypoolserver.h"

#include "httprequest.h"

#include <QJsonDocument>
#include <QJsonObject>

bool ProxyPoolServer::start(int members, int rate, QString *error)
{
    if (m_process.start(QStringLiteral(LEXIFOLD_PROXY_POOL),
                        {QStringLiteral("--members"), QString::number(members),
                         QStringLiteral("--rate"), QString::number(rate)},
                        QStringLiteral(LEXIFOLD_SYSTEM_PYTHON)))
        return true;
    if (error)
        *error = m_process.errorString();
    return false;
}

QByteArray ProxyPoolServer::get(const QString &pathAndQuery) const
{
    HttpRequest request;
    request.setTimeout(10);
    request.setProxyUrl(QString()); // the control port is asked directly
    return request.get(QStringLiteral("http://127.0.0.1:%1").arg(m_process.port())
                       + pathAndQuery);
}

QList<int> ProxyPoolServer::memberPorts() const
{
    QList<int> ports;
    for (const QJsonValue &port : QJsonDocument::fromJson(get(QStringLiteral("/__members"))).array())
        ports.append(port.toInt());
    return ports;
}

QStringList ProxyPoolServer::proxyLines() const
{
    QStringList lines;
    for (int port : memberPorts())
        lines.append(QStringLiteral("http://127.0.0.1:%1").arg(port));
    return lines;
}

bool ProxyPoolServer::control(const QString &query) const
{
    return get(QStringLiteral("/__control?") + query).startsWith('[');
}

void ProxyPoolServer::reset() const
{
    get(QStringLiteral("/__reset"));
}

QJsonArray ProxyPoolServer::records() const
{
    return QJsonDocument::fromJson(get(QStringLiteral("/__records"))).array();
}

QStringList ProxyPoolServer::requestsOf(int member) const
{
    QStringList lines;
    for (const QJsonValue &line : records().at(member).toObject().value("requests").toArray())
        lines.append(line.toString());
    return lines;
}
