#pragma once

#include <QString>
#include <QTemporaryDir>

// Small file systems for the tests of a full disk and a read-only folder.
// The process first takes a mount namespace of its own (needs root, and
// must happen before any thread starts), so whatever it mounts vanishes
// with it, even when a test crashes.
bool enterPrivateMounts();
// Why mounting is not possible here; empty when it is.
QString privateMountsUnavailable();

// A tmpfs of the given size on a fresh temporary folder, unmounted again
// when destroyed.
class ScratchMount
{
public:
    explicit ScratchMount(qint64 sizeBytes);
    ~ScratchMount();
    ScratchMount(const ScratchMount &) = delete;
    ScratchMount &operator=(const ScratchMount &) = delete;

    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }
    QString path() const { return m_dir.path(); }
    bool remountReadOnly();

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_error;
};

// A folder this process cannot write to: without root a folder of mode
// 0555; as root (who ignores modes) a tmpfs remounted read-only.
// prepare, when set, runs while the folder is still writable.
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

// QTEST_MAIN with the mount namespace taken first.
#define HISTORY_TEST_MAIN(TestObject)                \
    int main(int argc, char **argv)                  \
    {                                                \
        enterPrivateMounts();                        \
        QCoreApplication app(argc, argv);            \
        TestObject test;                             \
        return QTest::qExec(&test, argc, argv);      \
    }
