#include "suggestserver.h"

#include "enginetable.h"
#include "httprequest.h"

#include <QElapsedTimer>
#include <QJsonDocument>

SuggestServer::~SuggestServer()
{
    stop();
}

void SuggestServer::setProgram(const QString &python, const QString &script)
{
    m_python = python;
    m_script = script;
}

bool SuggestServer::start(const QStringList &extraArgs, QString *error)
{
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    m_process.setProgram(m_python);
    m_process.setArguments(QStringList{m_script} + extraArgs);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(5000))
        return fail(QStringLiteral("cannot start ") + m_python + QStringLiteral(": ")
                    + m_process.errorString());

    QByteArray line;
    QElapsedTimer clock;
    clock.start();
    while (!line.endsWith('\n') && clock.elapsed() < 10000) {
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(500))
            continue;
        line = m_process.readLine();
    }
    if (!line.startsWith("PORT "))
        return fail(QStringLiteral("the fixture server printed no port"));
    m_port = line.mid(5).trimmed().toInt();
    return m_port > 0 || fail(QStringLiteral("the fixture server printed no port"));
}

void SuggestServer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_port = 0;
}

QString SuggestServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QByteArray SuggestServer::get(const QString &pathAndQuery) const
{
    HttpRequest request;
    request.setTimeout(10);
    return request.get(baseUrl() + pathAndQuery);
}

bool SuggestServer::control(const QString &query) const
{
    return get(QStringLiteral("/__control?") + query).startsWith('{');
}

void SuggestServer::resetRequests() const
{
    get(QStringLiteral("/__reset"));
}

QStringList SuggestServer::requestLines() const
{
    QStringList lines;
    const QJsonArray array = QJsonDocument::fromJson(get(QStringLiteral("/__requests"))).array();
    for (const QJsonValue &value : array)
        lines.append(value.toString());
    return lines;
}

QJsonArray SuggestServer::requestsWithHeaders() const
{
    return QJsonDocument::fromJson(get(QStringLiteral("/__requests?headers=1"))).array();
}

QList<tEngine> SuggestServer::engines() const
{
    const QString base = baseUrl();
    return makeEngines([base](const QString &key) {
        return key.endsWith(QLatin1String(".host")) ? base : QString();
    });
}

void SuggestServer::writeHostSettings(QSettings &settings) const
{
    for (const auto &setting : engineSettingDefaults())
        if (setting.first.endsWith(QLatin1String(".host")))
            settings.setValue(setting.first, baseUrl());
    settings.sync();
}

QStringList expectedSuggestions(const QString &keyword, int count, bool foreign)
{
    QStringList words;
    for (int i = 0; i < count; ++i)
        words.append(keyword + QChar('a' + i));
    if (foreign)
        words.append(QStringLiteral("外") + QString::number(keyword.toUcs4().size()));
    return words;
}
