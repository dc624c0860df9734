#pragma once

#include "engine.h"
#include "fixtureprocess.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QSettings>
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

    // Starts the script and reads its "PORT <n>" line. On failure the reason
    // goes to *error when given. The default script and interpreter are the
    // project's; the benchmark may name others.
    bool start(const QStringList &extraArgs = {}, QString *error = nullptr);
    void setProgram(const QString &python, const QString &script);
    void stop();

    int port() const { return m_process.port(); }
    QString baseUrl() const;

    // GET of a control path such as "/__control?mode=empty"; returns the body.
    QByteArray get(const QString &pathAndQuery) const;
    bool control(const QString &query) const;
    void resetRequests() const;
    QStringList requestLines() const;
    QJsonArray requestsWithHeaders() const;

    // The 27 sources with every host pointed at this server.
    QList<tEngine> engines() const;
    // Points every "<source>.host" setting at this server, as a user would.
    void writeHostSettings(QSettings &settings) const;

private:
    FixtureProcess m_process;
    QString m_python = QStringLiteral(LEXIFOLD_SYSTEM_PYTHON);
    QString m_script = QStringLiteral(LEXIFOLD_SUGGEST_SERVER);
};

// The fixture's rule for keyword k: k + "a", k + "b", ... then "外" + len(k)
// (length in code points). Meant for keywords that cleaning leaves alone.
QStringList expectedSuggestions(const QString &keyword, int count = 2, bool foreign = true);
// Words the rule (two suggestions, none foreign) derives from `seed` in
// `depth` steps, sorted: what a run with the seed rule on keeps under it.
QStringList expectedUnder(const QString &seed, int depth);
