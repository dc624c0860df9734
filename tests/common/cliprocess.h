#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A program run to its end as a user would run it from a shell.
struct CliResult
{
    bool finished = false;
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
};

// Runs `program` with `input` on its standard input; one that outlives
// `timeoutMs` is killed and reported as not finished. The child inherits
// `environment` (by default this process's, XDG folders included).
CliResult runProgram(const QString &program, const QStringList &arguments,
                     const QByteArray &input = QByteArray(), int timeoutMs = 60000,
                     const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                     const QString &workingDirectory = QString());

// The whole file, or nothing when it cannot be read.
QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);
