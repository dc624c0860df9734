/*
 * Gives tests a small tmpfs and a folder that refuses writes. enterPrivateMounts must succeed
 * first: it clears the shared reason text, and while that text is not empty no ScratchMount mounts
 * anything. ReadOnlyFolder runs start, the caller's prepare step and finish in that order, and
 * picks the mount or the plain folder by the effective user.
 */
#include "scratchmount.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString unavailable = QStringLiteral("enterPrivateMounts() was not called");

// Reads errno, so call it straight after the failed call.
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

bool enterPrivateMounts()
{
    if (unshare(CLONE_NEWNS) != 0) {
        unavailable = systemError("unshare(CLONE_NEWNS), needs root");
        return false;
    }
    // Otherwise mounts made here could travel back to the machine's
    // namespace through shared propagation.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        unavailable = systemError("mount --make-rprivate /");
        return false;
    }
    unavailable.clear();
    return true;
}

QString privateMountsUnavailable()
{
    return unavailable;
}

ScratchMount::ScratchMount(qint64 sizeBytes)
{
    if (!unavailable.isEmpty()) {
        m_error = unavailable;
        return;
    }
    if (!m_dir.isValid()) {
        m_error = m_dir.errorString();
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(sizeBytes) + ",mode=0755";
    if (mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, options.constData()) != 0) {
        m_error = systemError("mount -t tmpfs");
        return;
    }
    m_mounted = true;
}

ScratchMount::~ScratchMount()
{
    // Runs before m_dir deletes the folder. MNT_DETACH unmounts even while a file in it is still
    // open.
    if (m_mounted)
        umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

bool ScratchMount::remountReadOnly()
{
    if (!m_mounted)
        return false;
    // The kernel refuses this while a file on the mount is open for writing, so such files must be
    // closed first.
    if (mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs",
              MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        m_error = systemError("mount -o remount,ro");
        return false;
    }
    return true;
}

bool ReadOnlyFolder::start()
{
    // path() depends on this flag, so it is set before anything else.
    m_asRoot = geteuid() == 0;
    if (m_asRoot) {
        if (!m_mount.isMounted()) {
            m_error = QStringLiteral("as root only a read-only mount stops writes, and: ") + m_mount.error();
            return false;
        }
        return true;
    }
    if (!m_plain.isValid()) {
        m_error = m_plain.errorString();
        return false;
    }
    return true;
}

void ReadOnlyFolder::finish()
{
    if (m_asRoot) {
        m_ready = m_mount.remountReadOnly();
        if (!m_ready)
            m_error = m_mount.error();
        return;
    }
    // Without write permission on the folder no file can be created, renamed or removed in it; the
    // modes of files inside stay as they are.
    m_ready = ::chmod(QFile::encodeName(m_plain.path()).constData(), 0555) == 0;
    if (!m_ready)
        m_error = QStringLiteral("chmod failed");
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    // The temporary folder must be writable again to be removed.
    if (!m_asRoot && m_plain.isValid())
        ::chmod(QFile::encodeName(m_plain.path()).constData(), 0755);
}

QString ReadOnlyFolder::path() const
{
    return m_asRoot ? m_mount.path() : m_plain.path();
}
