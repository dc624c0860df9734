/*
 * Runs the fixture script as a child process and talks to it over HTTP on the local host. The port
 * read from its first output line is the base of each later request, so start must succeed before
 * the others are used.
 */
#include "fixtureserver.h"

#include "httprequest.h"

#include <QFileInfo>

FixtureServer::~FixtureServer()
{
    // Asks the process to end, and kills it only after three seconds without an exit.
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
}

bool FixtureServer::start(const QString &python, const QString &script, int suggestions,
                          QString *error)
{
    if (!QFileInfo::exists(script)) {
        *error = QStringLiteral("no fixture server at ") + script;
        return false;
    }
    // Only the error output is passed through; standard output must stay readable here for the
    // port line.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(python, {script, QStringLiteral("--count"), QString::number(suggestions)});
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("cannot start ") + python + QStringLiteral(": ") + process.errorString();
        return false;
    }
    // Waits for a whole line, since output may arrive in pieces. The ten seconds apply to each
    // piece.
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10000)) {
            *error = QStringLiteral("the fixture server printed no port");
            return false;
        }
    }
    const QByteArray line = process.readLine().trimmed();
    if (!line.startsWith("PORT ")) {
        *error = QStringLiteral("unexpected first line: ") + QString::fromUtf8(line);
        return false;
    }
    port = line.mid(5).toInt();
    return port > 0;
}

bool FixtureServer::setLatency(int ms)
{
    return get(QStringLiteral("/__control?latency_ms=%1").arg(ms)).contains("latency_ms");
}

QString FixtureServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

QByteArray FixtureServer::get(const QString &path)
{
    HttpRequest request;
    request.setTimeout(10);
    return request.get(baseUrl() + path);
}
