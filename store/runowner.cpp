/*
 * Shows whether the writer behind a token still lives, by means of a lock file beside the
 * database. The constructor makes the token, creates the file and locks it; the destructor removes
 * it. runOwnerState() probes a token's file by trying to take the same lock: refused means alive,
 * while granted or no file means gone.
 */
#include "runowner.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Keeps slashes and dots out of the path, since a token read from a row becomes part of a file
// name.
bool isToken(const QString &token)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(token).hasMatch();
}

QString newToken()
{
    quint64 parts[2];
    QRandomGenerator::system()->fillRange(parts);
    // Padding each part to 16 digits gives the 32 that isToken() asks for: 0x2a becomes
    // 000000000000002a.
    return QStringLiteral("%1%2").arg(parts[0], 16, 16, QLatin1Char('0')).arg(parts[1], 16, 16, QLatin1Char('0'));
}

} // namespace

QString runOwnerFilePath(const QString &databasePath, const QString &token)
{
    return databasePath + QStringLiteral(".owner-") + token;
}

RunOwnerLock::RunOwnerLock(const QString &databasePath) : m_token(newToken())
{
    m_path = runOwnerFilePath(databasePath, m_token);
    const QByteArray name = QFile::encodeName(m_path);
    // O_EXCL refuses a file that already exists. O_CLOEXEC stops a program started from here from
    // inheriting the descriptor and holding the lock after this process has ended.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        ::unlink(name.constData());
        return;
    }
    m_fd = fd;
}

RunOwnerLock::~RunOwnerLock()
{
    if (m_fd < 0)
        return;
    // Removed while still locked, so nobody finds a free lock of a writer
    // that is still closing its runs.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
}

RunOwnerState runOwnerState(const QString &databasePath, const QString &token)
{
    if (!isToken(token))
        return RunOwnerState::Gone;
    const QByteArray name = QFile::encodeName(runOwnerFilePath(databasePath, token));
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? RunOwnerState::Gone : RunOwnerState::Unknown;
    RunOwnerState state = RunOwnerState::Unknown;
    // A lock gained here goes again with close(). Errors other than EWOULDBLOCK leave Unknown.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        state = RunOwnerState::Gone;
    else if (errno == EWOULDBLOCK)
        state = RunOwnerState::Alive;
    ::close(fd);
    return state;
}

void removeRunOwnerFile(const QString &databasePath, const QString &token)
{
    if (isToken(token))
        ::unlink(QFile::encodeName(runOwnerFilePath(databasePath, token)).constData());
}
