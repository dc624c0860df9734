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

// A folder this process cannot write to: without root a folder of mode
// 0555; as root (who ignores modes) a tmpfs remounted read-only.
// `prepare`, when set, runs while the folder is still writable.
class ReadOnlyFolder
{
public:
    template <typename Prepare>
    explicit ReadOnlyFolder(Prepare prepare) : m_mount(1 << 20)
    {
        if (!start())
            return;
        prepare(path());
        finish();
    }
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool isReady() const { return m_ready; }
    QString error() const { return m_error; }
    QString path() const;

private:
    bool start();
    void finish();

    bool m_asRoot = false;
    bool m_ready = false;
    QString m_error;
    QTemporaryDir m_plain;
    ScratchMount m_mount;
};

// Gives the process a mount namespace of its own (needs root, and must
// happen before any thread starts), so whatever a test mounts vanishes
// with it, even when the test crashes. False where that is not possible;
// the mounts then live in the machine's namespace until unmounted.
bool enterPrivateMounts();

// QTEST_MAIN (without a GUI) with the mount namespace taken first.
#define QTEST_MAIN_WITH_PRIVATE_MOUNTS(TestObject)   \
    int main(int argc, char **argv)                  \
    {                                                \
        enterPrivateMounts();                        \
        QCoreApplication app(argc, argv);            \
        TestObject test;                             \
        return QTest::qExec(&test, argc, argv);      \
    }

// The id nobody has on Debian.
constexpr unsigned kNobodyId = 65534;
