/*
 * Turns what a test wants from the local server into URLs, and supplies the socket and memory
 * probes that the net tests need. The constructor picks the scheme and starts the script; url()
 * then joins scheme, port and path, and replyUrl() goes through it after packing the wanted reply
 * into a query. cutPath() and shortPath() yield a path only, which a caller still has to pass to
 * url(). closedLocalPort() and UnacceptingListener both let the kernel choose a loopback port and
 * report 0 when the sockets cannot be set up.
 */
#include "httpfixture.h"

#include <QFile>
#include <QUrl>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

HttpFixture::HttpFixture(const QStringList &extraArgs)
    : m_scheme(extraArgs.contains(QStringLiteral("--tls")) ? QStringLiteral("https")
                                                           : QStringLiteral("http"))
{
    m_process.start(QStringLiteral(LEXIFOLD_TESTS_DIR "/net/http_fixture.py"), extraArgs);
}

HttpFixture::~HttpFixture() = default;

QString HttpFixture::url(const QString &pathAndQuery) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(m_scheme).arg(port()).arg(pathAndQuery);
}

QString HttpFixture::replyUrl(const QStringList &headerLines, const QByteArray &body, int status,
                              const QString &coding) const
{
    // The body travels as hex, so that NUL, '&' or '%' in it cannot break the query: status 200
    // with body "abc" gives "s=200&b=616263".
    QByteArray query = "s=" + QByteArray::number(status) + "&b=" + body.toHex();
    for (const QString &line : headerLines)
        query += "&h=" + QUrl::toPercentEncoding(line);
    if (!coding.isEmpty())
        query += "&z=" + QUrl::toPercentEncoding(coding);
    return url(QStringLiteral("/reply?") + QString::fromLatin1(query));
}

QString cutPath(const QByteArray &body, const QString &coding, int cut, const QString &frame, int flip)
{
    QString path = QStringLiteral("/cut?z=%1&cut=%2&frame=%3&b=%4")
                       .arg(coding)
                       .arg(cut)
                       .arg(frame, QString::fromLatin1(body.toHex()));
    if (flip)
        path += QStringLiteral("&flip=%1").arg(flip);
    return path;
}

QString shortPath(const QByteArray &body, const QString &coding, int declared)
{
    return QStringLiteral("/short?z=%1&declared=%2&b=%3")
        .arg(coding)
        .arg(declared)
        .arg(QString::fromLatin1(body.toHex()));
}

int closedLocalPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for a free port, which getsockname() then writes back into addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

UnacceptingListener::UnacceptingListener()
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_listener < 0)
        return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // After getsockname() addr holds the real port, and the fillers below connect to it. m_port is
    // set last, so any earlier return leaves it at 0.
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(m_listener, 0) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return;
    // With a backlog of 0 one connection completes and fills the queue;
    // the others only make sure of it.
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, since a blocking connect() would hang here once the queue is full.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        m_fillers.push_back(fd);
    }
    m_port = ntohs(addr.sin_port);
}

UnacceptingListener::~UnacceptingListener()
{
    for (int fd : m_fillers)
        ::close(fd);
    if (m_listener >= 0)
        ::close(m_listener);
}

qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // "VmHWM:" is six characters long; what follows, such as "   12345 kB", is trimmed and
        // split, and its first field gives 12345.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
