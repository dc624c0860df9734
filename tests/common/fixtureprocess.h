#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// One of the Python fixture servers of the tests, running for the lifetime
// of the object. A server prints "PORT <n>" as its first line once it
// listens on 127.0.0.1. Its standard input stays an open pipe that only
// this object holds: the servers leave when it closes, so a crashed test
// leaves none behind.
class FixtureProcess
{
public:
    FixtureProcess() = default;
    ~FixtureProcess();
    FixtureProcess(const FixtureProcess &) = delete;
    FixtureProcess &operator=(const FixtureProcess &) = delete;

    // Starts python (the system one when empty) with the script and its
    // arguments and waits up to timeoutMs for the port line. On failure
    // errorString() says why and the process is gone.
    bool start(const QString &script, const QStringList &arguments = {},
               const QString &python = QString(), int timeoutMs = 10000);

    // Closes the server's standard input and waits up to graceMs for it to
    // leave; kills it after that.
    void stop(int graceMs = 5000);

    bool isRunning() const { return m_port > 0; }
    int port() const { return m_port; }
    QString errorString() const { return m_error; }

    // The complete lines the server printed after its port line since the
    // last call, trimmed of white space.
    QList<QByteArray> readLines();
    // Like readLines(), but waits up to timeoutMs until at least count
    // lines have come.
    QList<QByteArray> waitForLines(int count, int timeoutMs = 10000);

    static QString systemPython();

private:
    bool fail(const QString &reason);

    QProcess m_process;
    QByteArray m_pending;
    QString m_error;
    int m_port = 0;
};
