/*
 * Runs a child process by blocking on each stage in turn, and reads or writes whole files in one
 * call.
 */
#include "cliprocess.h"

#include <QFile>

CliResult runProgram(const QString &program, const QStringList &arguments, const QByteArray &input,
                     int timeoutMs, const QProcessEnvironment &environment,
                     const QString &workingDirectory)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    CliResult result;
    // A failed start returns the defaults: not finished, exit code -1, CrashExit and no output.
    if (!process.waitForStarted(10000))
        return result;
    process.write(input);
    // The channel closes once the pending input is written, so a child that reads to end of file
    // can finish.
    process.closeWriteChannel();
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    result.exitCode = process.exitCode();
    result.exitStatus = process.exitStatus();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as failure too.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
