#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a Qt signal on the event loop. The handler
// only writes one byte into a socket pair, which is all a signal handler
// may safely do; the event loop reads it. A second signal ends the process
// at once (exit code 128 + the signal number), for when stopping hangs.
// One instance at a time.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // False with a reason when the socket pair or the handlers cannot be set up.
    bool install(QString *error);

signals:
    void stopRequested(int signalNumber);

private:
    void readPending();

    int m_fds[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
};
