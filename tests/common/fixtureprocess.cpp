/*
 * Runs a script as a child server and follows it through its standard streams. start() waits for a
 * first line of the form "PORT n"; after that, readLines() and waitForLines() hand over further
 * output as complete lines. stop() closes the child's input as the request to end, and kills it if
 * it outlasts the grace period. The destructor, a restart and a failed start all go through
 * stop().
 */
#include "fixtureprocess.h"

#include <QElapsedTimer>

#include <QDeadlineTimer>
#include <QFileInfo>

FixtureProcess::~FixtureProcess()
{
    stop();
}

QString FixtureProcess::systemPython()
{
    return QStringLiteral(LEXIFOLD_SYSTEM_PYTHON);
}

bool FixtureProcess::start(const QString &script, const QStringList &arguments,
                           const QString &python, int timeoutMs)
{
    stop();
    m_error.clear();
    // A partial line left from an earlier run would otherwise be joined to the new child's output.
    m_pending.clear();
    const QString program = python.isEmpty() ? systemPython() : python;
    const QString name = QFileInfo(script).fileName();

    // Opened for writing too, so the server's standard input is our pipe;
    // its error output goes to the test's log.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, QStringList{script} + arguments, QIODevice::ReadWrite);
    if (!m_process.waitForStarted(timeoutMs))
        return fail(QStringLiteral("cannot start %1 %2: %3")
                        .arg(program, script, m_process.errorString()));

    QDeadlineTimer deadline(timeoutMs);
    // Each wait is held between 1 and 500 ms: with 1200 ms left it is 500, with none left it is 1.
    while (!m_process.canReadLine() && m_process.state() == QProcess::Running
           && !deadline.hasExpired())
        m_process.waitForReadyRead(int(qBound<qint64>(1, deadline.remainingTime(), 500)));
    // The line is looked for before the state, so a port printed just before an exit is still
    // read.
    if (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running)
            return fail(QStringLiteral("%1 exited with code %2 before it printed its port")
                            .arg(name)
                            .arg(m_process.exitCode()));
        return fail(QStringLiteral("%1 printed no port within %2 ms").arg(name).arg(timeoutMs));
    }
    const QByteArray line = m_process.readLine().trimmed();
    bool ok = false;
    // "PORT 8080" gives 8080, while "PORT x" leaves ok false.
    const int port = line.startsWith("PORT ") ? line.mid(5).toInt(&ok) : 0;
    if (!ok || port <= 0 || port > 65535)
        return fail(QStringLiteral("%1 printed no port but: %2")
                        .arg(name, QString::fromUtf8(line)));
    m_port = port;
    return true;
}

void FixtureProcess::stop(int graceMs)
{
    m_port = 0;
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(graceMs)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QList<QByteArray> FixtureProcess::readLines()
{
    m_pending += m_process.readAllStandardOutput();
    QList<QByteArray> lines;
    int end;
    // From "a\nb" this takes "a" and keeps "b" until its newline arrives.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        lines.append(m_pending.left(end).trimmed());
        m_pending.remove(0, end + 1);
    }
    return lines;
}

QList<QByteArray> FixtureProcess::waitForLines(int count, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QList<QByteArray> lines = readLines();
    // The result can be shorter than count after a timeout or exit, and longer when several lines
    // arrive together.
    while (lines.size() < count && m_process.state() == QProcess::Running) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            break;
        m_process.waitForReadyRead(int(left));
        lines += readLines();
    }
    return lines;
}

bool FixtureProcess::fail(const QString &reason)
{
    stop(0);
    m_error = reason;
    return false;
}
