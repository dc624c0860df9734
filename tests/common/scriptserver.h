#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A Python fixture server on 127.0.0.1 that the test starts and stops. The
// script prints "PORT <n>" as its first line once it listens.
class ScriptServer
{
public:
    ScriptServer() = default;
    ScriptServer(const ScriptServer &) = delete;
    ScriptServer &operator=(const ScriptServer &) = delete;
    ~ScriptServer() { stop(); }

    bool start(const QString &script, const QStringList &arguments = {})
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(LEXIFOLD_SYSTEM_PYTHON),
                      QStringList{QStringLiteral("-u"), script} + arguments);
        if (!process.waitForStarted(10000))
            return false;
        while (process.waitForReadyRead(10000)) {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine().trimmed();
                if (line.startsWith("PORT ")) {
                    port = line.mid(5).toInt();
                    return port > 0;
                }
            }
        }
        return false;
    }

    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

    int port = 0;

private:
    QProcess process;
};
