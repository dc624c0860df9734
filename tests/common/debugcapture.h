#pragma once

#include <QString>
#include <QStringList>

// Collects the qDebug() lines written while it lives, from any thread;
// other messages go on to the handler that was there before. Captures nest:
// the innermost one gets the lines.
class DebugCapture
{
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;

    QStringList lines() const;
    int count() const;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    DebugCapture *m_enclosing = nullptr;
    QStringList m_lines;
};
