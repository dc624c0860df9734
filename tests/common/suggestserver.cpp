#include "suggestserver.h"

#include "enginetable.h"
#include "httprequest.h"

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
    if (m_process.start(m_script, extraArgs, m_python))
        return true;
    if (error)
        *error = m_process.errorString();
    return false;
}

void SuggestServer::stop()
{
    m_process.stop();
}

QString SuggestServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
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

QStringList expectedUnder(const QString &seed, int depth)
{
    QStringList words;
    QStringList layer{seed};
    for (int level = 0; level < depth; ++level) {
        QStringList next;
        for (const QString &word : layer)
            next += expectedSuggestions(word, 2, false);
        words += next;
        layer = next;
    }
    words.sort();
    return words;
}
