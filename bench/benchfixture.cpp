/*
 * Runs the fixture server as a child process and talks to it over loopback. start() has to succeed
 * first, since the port, the base URL and the process id come from it; control() then changes the
 * running server, enginesAt() points sources at it and cpuSeconds() reads its cost.
 */
#include "benchfixture.h"

#include "benchoptions.h"
#include "enginetable.h"
#include "httprequest.h"
#include "measure.h"
#include "testca.h"

bool BenchFixture::start(const BenchOptions &options, bool https, const TestCertificate *certificate,
                         int latencyMs, QString *error)
{
    // Set before control() runs below, because baseUrl() takes its scheme from it.
    m_https = https;
    QStringList args{QStringLiteral("--count"), QString::number(options.suggestions),
                     QStringLiteral("--keep-alive")};
    if (https) {
        if (!certificate || !certificate->trusted()) {
            if (error)
                *error = QStringLiteral("no trusted test certificate");
            return false;
        }
        args << QStringLiteral("--tls") << certificate->certPath() << certificate->keyPath();
    }
    m_server.setProgram(options.python, options.serverScript);
    if (!m_server.start(args, error))
        return false;
    m_pid = childListeningOn(m_server.port());
    if (!control(QStringLiteral("latency_ms=%1").arg(latencyMs))) {
        if (error)
            *error = QStringLiteral("the fixture does not answer over ") + scheme();
        return false;
    }
    return true;
}

QString BenchFixture::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(scheme()).arg(port());
}

bool BenchFixture::control(const QString &query) const
{
    HttpRequest request;
    request.setTimeout(10);
    // A reply counts as success only when it starts with a brace, so an empty or other body gives
    // false.
    return request.get(baseUrl() + QStringLiteral("/__control?") + query).startsWith('{');
}

QList<tEngine> BenchFixture::enginesAt(const QString &base)
{
    return makeEngines([base](const QString &key) {
        return key.endsWith(QLatin1String(".host")) ? base : QString();
    });
}

double BenchFixture::cpuSeconds() const
{
    const std::int64_t nanos = m_pid > 0 ? otherProcessCpuNanos(m_pid) : -1;
    return nanos < 0 ? -1.0 : nanos / 1e9;
}
