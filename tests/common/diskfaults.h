#pragma once

#include <QString>
#include <QTemporaryDir>

// Real file-system faults for tests: a disk that is full or read-only, a
// folder the process may not write in. Each needs root on Linux; a test
// skips (QSKIP with why()) where they cannot be had.

// A small tmpfs mounted over a fresh folder; unmounted and removed when it
// goes.
class ScratchMount
{
public:
    explicit ScratchMount(qint64 bytes = 64 * 1024);
    ~ScratchMount();
    ScratchMount(const ScratchMount &) = delete;
    ScratchMount &operator=(const ScratchMount &) = delete;

    bool isMounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    // Fills the disk with a file named "filler" until about `freeBytes`
    // are left (the disk counts in pages).
    bool fillLeaving(qint64 freeBytes);
    // Remounts it read-only: every write fails with EROFS.
    bool makeReadOnly();

private:
    QTemporaryDir m_dir;
    qint64 m_bytes;
    bool m_mounted = false;
    QString m_why;
};

// While it lives, this thread's file access is checked as user nobody's
// would be (setfsuid), so a folder without write permission refuses a
// test that runs as root too. Without root the test's own user already
// meets the permissions and nothing changes.
class FilesAsNobody
{
public:
    FilesAsNobody();
    ~FilesAsNobody();
    FilesAsNobody(const FilesAsNobody &) = delete;
    FilesAsNobody &operator=(const FilesAsNobody &) = delete;

    // False when running as root and the switch failed.
    bool ok() const { return m_ok; }

private:
    bool m_switched = false;
    bool m_ok = true;
};

// The id nobody has on Debian.
constexpr unsigned kNobodyId = 65534;
