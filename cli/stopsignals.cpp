/*
 * Carries stop signals from handler context to the Qt event loop. install makes the socket pair
 * and the notifier before it sets the handlers; onSignal then writes the signal number as one
 * byte, and readPending reads it and emits stopRequested. The handler can reach only the globals,
 * which is why they mirror state of the single instance.
 */
#include "stopsignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_writeFd = -1;
std::atomic<int> g_received{0};

const char kQuitNow[] = "\nstopped again: quitting without writing\n";

void onSignal(int signalNumber)
{
    // write may change errno, and the interrupted code could be just about to read it.
    const int savedErrno = errno;
    // fetch_add returns the earlier count, so the first signal sees 0 and goes on, and the next
    // one exits. A second SIGINT, number 2, gives exit code 130.
    if (g_received.fetch_add(1) > 0) {
        ssize_t ignored = write(STDERR_FILENO, kQuitNow, sizeof kQuitNow - 1);
        (void)ignored;
        _exit(128 + signalNumber);
    }
    const char byte = char(signalNumber);
    ssize_t ignored = write(g_writeFd, &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

bool setHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Lets many interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    return sigaction(signalNumber, &action, nullptr) == 0;
}

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent) {}

StopSignals::~StopSignals()
{
    // The default actions return before the descriptors are closed, so the handler cannot write to
    // a closed or reused one.
    if (m_installed) {
        setHandler(SIGINT, SIG_DFL);
        setHandler(SIGTERM, SIG_DFL);
        g_writeFd = -1;
    }
    for (int fd : m_fds)
        if (fd >= 0)
            close(fd);
}

bool StopSignals::install(QString *error)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) != 0) {
        *error = QStringLiteral("socketpair: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // A full socket must never block the handler; one pending byte is enough.
    fcntl(m_fds[0], F_SETFL, fcntl(m_fds[0], F_GETFL) | O_NONBLOCK);
    fcntl(m_fds[1], F_SETFL, fcntl(m_fds[1], F_GETFL) | O_NONBLOCK);
    // Must be set before the handlers are, since a signal may arrive as soon as sigaction returns.
    g_writeFd = m_fds[0];
    g_received = 0;
    m_notifier = new QSocketNotifier(m_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::readPending);
    if (!setHandler(SIGINT, onSignal) || !setHandler(SIGTERM, onSignal)) {
        *error = QStringLiteral("sigaction: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_installed = true;
    return true;
}

void StopSignals::readPending()
{
    char bytes[16];
    const ssize_t count = read(m_fds[1], bytes, sizeof bytes);
    // A failed read gives -1, and the loop then emits nothing.
    for (ssize_t i = 0; i < count; ++i)
        emit stopRequested(int(static_cast<unsigned char>(bytes[i])));
}
