#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// The fixture suggestion server, run as a child process for the length of
// the benchmark.
class FixtureServer
{
public:
    ~FixtureServer();

    // Starts the script and reads its "PORT <n>" line. False with a reason.
    bool start(const QString &python, const QString &script, int suggestions, QString *error);

    // Changes the delay of every following reply.
    bool setLatency(int ms);

    QString baseUrl() const;

private:
    QByteArray get(const QString &path);

    QProcess process;
    int port = 0;
};
