/*
 * Produces full, read-only and unwritable folders through Linux mounts, file modes and filesystem
 * ids. ScratchMount mounts in its constructor, and its other operations fail unless that
 * succeeded. ReadOnlyFolder works in two halves around the caller's preparation: start() settles
 * on the mount or the plain folder by effective user, and finish() takes write access away. The
 * destructors undo mounts, ids and modes, so an object's lifetime decides how long its fault
 * lasts.
 */
#include "diskfaults.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

QByteArray options(qint64 bytes)
{
    return "size=" + QByteArray::number(bytes) + ",mode=0777";
}

} // namespace

ScratchMount::ScratchMount(qint64 bytes) : m_bytes(bytes)
{
    if (!m_dir.isValid()) {
        m_why = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
        return;
    }
    const QByteArray where = QFile::encodeName(m_dir.path());
    if (::mount("tmpfs", where.constData(), "tmpfs", 0, options(m_bytes).constData()) != 0) {
        m_why = QStringLiteral("cannot mount a tmpfs (needs root): %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_mounted = true;
}

ScratchMount::~ScratchMount()
{
    // This runs before m_dir is destroyed, so the folder is uncovered by the time it is removed.
    // MNT_DETACH lets the unmount go ahead while files are still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

bool ScratchMount::fillLeaving(qint64 freeBytes)
{
    struct statvfs disk{};
    if (!m_mounted || ::statvfs(QFile::encodeName(m_dir.path()).constData(), &disk) != 0)
        return false;
    const qint64 available = qint64(disk.f_bavail) * qint64(disk.f_frsize);
    if (available < freeBytes)
        return false;
    // Append keeps an earlier filler, so a later call with a smaller target only adds to it. With
    // 65536 bytes available and 4096 to leave, 61440 are written.
    QFile filler(filePath(QStringLiteral("filler")));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray block(int(available - freeBytes), 'f');
    // Flushing brings a lack of space into the result rather than leaving it to the close.
    return filler.write(block) == block.size() && filler.flush();
}

bool ScratchMount::makeReadOnly()
{
    return m_mounted
           && ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs",
                      MS_REMOUNT | MS_RDONLY, options(m_bytes).constData())
                  == 0;
}

FilesAsNobody::FilesAsNobody()
{
    if (::geteuid() != 0)
        return;
    ::setfsuid(kNobodyId);
    ::setfsgid(kNobodyId);
    // Set before the check, so the destructor restores root's ids even when the switch failed.
    m_switched = true;
    // setfsuid answers with the id before the call, so ask again.
    m_ok = ::setfsuid(uid_t(-1)) == kNobodyId;
}

FilesAsNobody::~FilesAsNobody()
{
    if (!m_switched)
        return;
    ::setfsuid(0);
    ::setfsgid(0);
}

bool ReadOnlyFolder::start()
{
    // Must be settled before the preparation runs, since path() picks the folder by it.
    m_asRoot = ::geteuid() == 0;
    if (m_asRoot) {
        if (!m_mount.isMounted()) {
            m_error = QStringLiteral("as root only a read-only mount stops writes, and: ") + m_mount.why();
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
        m_ready = m_mount.makeReadOnly();
        if (!m_ready)
            m_error = QStringLiteral("cannot remount the tmpfs read-only: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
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

bool enterPrivateMounts()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return false;
    // Otherwise mounts made here could travel back to the machine's
    // namespace through shared propagation.
    return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}
