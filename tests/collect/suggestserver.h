#pragma once

#include "engine.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs tests/fixtures/suggest_server.py on a free port of 127.0.0.1 for the
// lifetime of the object.
class SuggestServer
{
public:
    SuggestServer() = default;
    ~SuggestServer();
    SuggestServer(const SuggestServer &) = delete;
    SuggestServer &operator=(const SuggestServer &) = delete;

    bool start(const QStringList &extraArgs = {});
    void stop();

    int port() const { return m_port; }
    QString baseUrl() const;

    // GET of a control path such as "/__control?mode=empty"; returns the body.
    QByteArray get(const QString &pathAndQuery) const;
    bool control(const QString &query) const;
    void resetRequests() const;
    QStringList requestLines() const;
    QJsonArray requestsWithHeaders() const;

    // The 27 sources with every host pointed at this server.
    QList<tEngine> engines() const;

private:
    QProcess m_process;
    int m_port = 0;
};

// The fixture's rule for keyword k: k + "a", k + "b", ... then "外" + len(k)
// (length in code points). Meant for keywords that cleaning leaves alone.
QStringList expectedSuggestions(const QString &keyword, int count = 2, bool foreign = true);
