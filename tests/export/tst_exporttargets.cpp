// Where the exports write and what they say when they cannot: devices and
// named pipes are written in place, a full, read-only or forbidden disk
// gives its own reason, and the file already there survives every failure.
#include "csvexport.h"
#include "diskfaults.h"
#include "filecommit.h"
#include "jsonlexport.h"
#include "seedrows.h"
#include "storefixture.h"
#include "wordlistexport.h"
#include "workbookexport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Maps a format name, which doubles as the file extension, to its export function. A name other
// than txt, csv or jsonl falls through to the workbook, so a misspelt format would be exported as
// xlsx and not be rejected.
ExportResult exportAs(const QString &format, const QString &path, const KeywordStore &store)
{
    if (format == QLatin1String("txt"))
        return exportWordListToFile(path, store, "\n");
    if (format == QLatin1String("csv"))
        return exportCsvToFile(path, store);
    if (format == QLatin1String("jsonl"))
        return exportJsonLinesToFile(path, store);
    // The workbook takes rows grouped by seed, at most 10 words a seed, where the other three read
    // the store themselves. A store with seeds alone still gives one row a seed, so the workbook
    // grows with the number of seeds.
    return writeWorkbook(path, buildSeedRows(store, 10));
}

// Seeds that no compression shrinks much: hex digests, 40 characters each.
QStringList hexSeeds(int count)
{
    QStringList seeds;
    // Hashing the decimal text of the index gives the same distinct seeds on each run, so the size
    // of an export is repeatable: in txt a seed takes 41 bytes with its newline.
    for (int i = 0; i < count; ++i)
        seeds.append(QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha1).toHex()));
    return seeds;
}

// Hidden and system entries are asked for because a leftover temporary file may have a dotted
// name, and because QDir counts pipes and device nodes as system entries. Sorting lets callers
// compare against a fixed list.
QStringList entries(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot
                                            | QDir::System);
    names.sort();
    return names;
}

// The file type of `path` itself, not of what a link leads to.
mode_t typeOf(const QString &path)
{
    struct stat info{};
    // A path that cannot be examined gives 0, which equals neither S_IFCHR nor S_IFIFO, so a
    // vanished node fails the comparison in the caller.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & S_IFMT;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // The flush belongs to the answer: QFile buffers, so a write that reports the full length may
    // not have reached the disk yet.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

const QStringList kFormats{QStringLiteral("txt"), QStringLiteral("csv"), QStringLiteral("jsonl"),
                           QStringLiteral("xlsx")};

} // namespace

// Qt Test calls a slot ending in _data first and then runs its partner once for each row added
// there. A test that needs a mount or a device node skips when the system refuses it, so a pass on
// an ordinary account may cover fewer cases than one run as root.
class ExportTargetsTest : public QObject
{
    Q_OBJECT

private slots:
    void devicesAndPipesWrittenInPlace_data();
    void devicesAndPipesWrittenInPlace();
    void fullDiskNamesTheCauseAndKeepsOldFile_data();
    void fullDiskNamesTheCauseAndKeepsOldFile();
    void workbookScratchSpaceFullNamesTheCause();
    void readOnlyOrForbiddenFolderNamesTheCause_data();
    void readOnlyOrForbiddenFolderNamesTheCause();
    void canWriteTellsBeforehand_data();
    void canWriteTellsBeforehand();
};

void ExportTargetsTest::devicesAndPipesWrittenInPlace_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("target"); // pipe, null device or full device
    // Four formats times three targets give 12 rows.
    for (const QString &format : kFormats)
        for (const char *target : {"pipe", "null device", "full device"})
            QTest::addRow("%s to a %s", qPrintable(format), target) << format << QString(target);
}

// Renaming a finished file over a device or pipe would replace the node
// itself: the reader never gets the words and the device is gone.
void ExportTargetsTest::devicesAndPipesWrittenInPlace()
{
    QFETCH(QString, format);
    QFETCH(QString, target);
    QTemporaryDir dir;
    KeywordStore store;
    // The store is kept tiny because the pipe is read after the export has returned: the whole
    // output has to fit in the pipe's own buffer, or the writer would wait for a reader that sits
    // in the same thread.
    fillStore(store, {"b", "a", "中"}, {{"a1", "a"}});
    // The same store exported to a plain file gives the bytes to expect from the pipe. The file is
    // removed again so that the folder listing below can demand the target alone.
    const QString regular = dir.filePath(QStringLiteral("regular.") + format);
    QVERIFY(exportAs(format, regular, store).ok);
    const QByteArray expected = readAll(regular);
    QVERIFY(QFile::remove(regular));

    const QString path = dir.filePath(QStringLiteral("target"));
    const QByteArray encoded = QFile::encodeName(path);
    int reader = -1;
    mode_t type = S_IFCHR;
    if (target == QLatin1String("pipe")) {
        type = S_IFIFO;
        QVERIFY(::mkfifo(encoded.constData(), 0600) == 0);
        // Without O_NONBLOCK this open would wait for a writer, and the writer is this same thread
        // further down. Holding the read end open also lets the export open its end at once.
        reader = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
    } else {
        // On Linux these numbers name the null device (1, 3) and the full device (1, 7); the
        // latter answers a write with "No space left on device". Fresh nodes in the temporary
        // folder keep the system's own in /dev out of reach of a failing export.
        const dev_t device = target == QLatin1String("null device") ? makedev(1, 3) : makedev(1, 7);
        if (::mknod(encoded.constData(), S_IFCHR | 0666, device) != 0)
            QSKIP("making a device node needs root");
    }

    const ExportResult result = exportAs(format, path, store);
    // These two checks come before the result is looked at, so they hold for the failing full
    // device as well: the node keeps its type and no temporary file stays beside it.
    QCOMPARE(typeOf(path), type);
    QCOMPARE(entries(dir.path()), QStringList{"target"});
    if (target == QLatin1String("full device")) {
        QVERIFY(!result.ok);
        QVERIFY2(result.error.contains(QStringLiteral("No space left on device")),
                 qPrintable(result.error));
        return;
    }
    QVERIFY2(result.ok, qPrintable(result.error));
    // A device has no read end here, so success and an unchanged node are all there is to check.
    if (reader < 0)
        return;
    // The 4096 spare bytes let surplus output show up as a difference; a buffer of exactly the
    // expected size would cut it off unseen. They also leave room for a workbook whose size
    // differs a little from the first one.
    QByteArray got(int(expected.size()) + 4096, '\0');
    // One read is enough, since the export has finished and all its bytes are waiting. An empty
    // pipe gives 0 and an error gives -1, and both fail the check on size.
    const ssize_t size = ::read(reader, got.data(), size_t(got.size()));
    ::close(reader);
    QVERIFY(size > 0);
    got.truncate(int(size));
    // A workbook carries the time it was made; the rest is byte for byte.
    if (format == QLatin1String("xlsx"))
        QVERIFY(got.startsWith("PK\x03\x04"));
    else
        QCOMPARE(got, expected);
}

void ExportTargetsTest::fullDiskNamesTheCauseAndKeepsOldFile_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("seeds");
    for (const QString &format : kFormats) {
        // Small: all of it waits in the file's buffer and fails only when
        // the file is finished. Large: blocks written straight away, the
        // first taking what fits.
        QTest::addRow("%s, small", qPrintable(format)) << format << 150;
        // Both sizes exceed the 4096 bytes that the test leaves free: in txt, 150 seeds make 150 *
        // 41 = 6150 bytes and 60000 make 2460000.
        QTest::addRow("%s, large", qPrintable(format)) << format << 60000;
    }
}

void ExportTargetsTest::fullDiskNamesTheCauseAndKeepsOldFile()
{
    QFETCH(QString, format);
    QFETCH(int, seeds);
    ScratchMount disk(256 * 1024);
    if (!disk.isMounted())
        QSKIP(qPrintable(disk.why()));
    const QString path = disk.filePath(QStringLiteral("words.") + format);
    // The old file has to be written before the disk is filled, as there would be no dependable
    // room for it afterwards.
    QVERIFY(writeFile(path, "previous export\n"));
    QVERIFY(disk.fillLeaving(4096));

    KeywordStore store;
    fillStore(store, hexSeeds(seeds), {});
    const ExportResult result = exportAs(format, path, store);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(QStringLiteral("No space left on device")),
             qPrintable(result.error));
    QCOMPARE(readAll(path), QByteArray("previous export\n"));
    // The listing holds the filler and the old file and nothing else, so a half-written temporary
    // file left on the disk fails here.
    QCOMPARE(entries(disk.path()), (QStringList{"filler", "words." + format}));
}

// The workbook is built in the temporary folder first; the library names
// only the step that failed, so the cause comes from the system.
void ExportTargetsTest::workbookScratchSpaceFullNamesTheCause()
{
    ScratchMount scratch;
    if (!scratch.isMounted())
        QSKIP(qPrintable(scratch.why()));
    // 4096 bytes cannot hold this workbook: a hex digit carries 4 bits, so 2000 seeds of 40 digits
    // need about 2000 * 20 = 40000 bytes even when packed perfectly.
    QVERIFY(scratch.fillLeaving(4096));
    // Created while TMPDIR still has its old value, so the target lies outside the full scratch
    // disk and the failure has to come from building the workbook.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("words.xlsx"));
    QVERIFY(writeFile(path, "previous export\n"));
    KeywordStore store;
    fillStore(store, hexSeeds(2000), {});

    // qgetenv gives an empty array both for an unset variable and for an empty one, so whether it
    // was set is remembered separately.
    const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(scratch.path()));
    const ExportResult result = exportAs(QStringLiteral("xlsx"), path, store);
    // TMPDIR is put back before the first check, because a failing QVERIFY returns from the
    // function at once and would leave later tests with a full temporary folder.
    if (hadTemp)
        qputenv("TMPDIR", oldTemp);
    else
        qunsetenv("TMPDIR");
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(QStringLiteral("No space left on device")),
             qPrintable(result.error));
    QCOMPARE(readAll(path), QByteArray("previous export\n"));
}

void ExportTargetsTest::readOnlyOrForbiddenFolderNamesTheCause_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("readOnlyDisk"); // else a folder without write permission
    QTest::addColumn<bool>("existing");     // a file is already there
    QTest::addColumn<QString>("cause");
    for (const QString &format : kFormats) {
        // Four formats, with and without an old file, on two kinds of refusing folder: 16 rows.
        // The old file matters because replacing a file and creating one can fail at different
        // steps.
        for (const bool existing : {false, true}) {
            const char *which = existing ? "replacing a file" : "a new file";
            QTest::addRow("%s, read-only disk, %s", qPrintable(format), which)
                << format << true << existing << "Read-only file system";
            QTest::addRow("%s, no permission, %s", qPrintable(format), which)
                << format << false << existing << "Permission denied";
        }
    }
}

void ExportTargetsTest::readOnlyOrForbiddenFolderNamesTheCause()
{
    QFETCH(QString, format);
    QFETCH(bool, readOnlyDisk);
    QFETCH(bool, existing);
    QFETCH(QString, cause);
    KeywordStore store;
    fillStore(store, {"a", "b"}, {});

    ScratchMount disk;
    QTemporaryDir dir;
    QString folder;
    if (readOnlyDisk) {
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.why()));
        folder = disk.path();
    } else {
        // The folder to lock is a subfolder, so that its parent can stay open to other users while
        // the folder itself refuses them.
        folder = dir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(folder));
        // nobody must reach the folder to be refused inside it.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner
                                                      | QFile::ExeOwner | QFile::ReadOther
                                                      | QFile::ExeOther));
    }
    const QString path = QDir(folder).filePath(QStringLiteral("words.") + format);
    // The old file goes in while the folder still accepts writes; the lock or the read-only switch
    // follows.
    if (existing)
        QVERIFY(writeFile(path, "previous export\n"));
    if (readOnlyDisk)
        QVERIFY(disk.makeReadOnly());
    else
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner
                                                  | QFile::ReadOther | QFile::ExeOther));

    ExportResult result;
    if (readOnlyDisk) {
        result = exportAs(format, path, store);
    } else {
        // Root is not held back by permission bits, so the export has to run under another
        // identity to be refused. The block limits that identity to the export, and the folder's
        // permissions are changed back after it.
        FilesAsNobody nobody;
        QVERIFY(nobody.ok());
        result = exportAs(format, path, store);
    }
    // Write permission returns before the checks, which may leave the function early: without it
    // QTemporaryDir could not delete the old file inside the folder.
    if (!readOnlyDisk)
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(cause), qPrintable(result.error));
    // With no earlier file the path must still not exist, and readAll then gives its marker text,
    // which no export would write.
    QCOMPARE(readAll(path), existing ? QByteArray("previous export\n") : QByteArray("<unreadable>"));
    QCOMPARE(entries(folder).size(), existing ? 1 : 0);
}

void ExportTargetsTest::canWriteTellsBeforehand_data()
{
    QTest::addColumn<QString>("place"); // how the target is set up
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("cause");
    QTest::newRow("new file") << "new" << true << QString();
    QTest::newRow("existing file") << "existing" << true << QString();
    // Opening a pipe for writing normally waits until someone reads, so this row also demands that
    // the question is answered without hanging.
    QTest::newRow("pipe without a reader") << "pipe" << true << QString();
    QTest::newRow("read-only disk") << "read-only" << false << "Read-only file system";
    QTest::newRow("folder without permission") << "locked" << false << "Permission denied";
    // The folder refuses new files, but the file belongs to the asking user and can be written
    // where it stands, so the answer is yes.
    QTest::newRow("own file in a folder without permission") << "own file" << true << QString();
    QTest::newRow("a folder") << "folder" << false << "Is a directory";
}

// The command line asks this before its first request.
void ExportTargetsTest::canWriteTellsBeforehand()
{
    QFETCH(QString, place);
    QFETCH(bool, writable);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner
                                                  | QFile::ExeOwner | QFile::ReadOther
                                                  | QFile::ExeOther));
    ScratchMount disk;
    QString folder = dir.path();
    if (place == QLatin1String("read-only")) {
        if (!disk.isMounted() || !disk.makeReadOnly())
            QSKIP(qPrintable(disk.why()));
        folder = disk.path();
    }
    const QString path = QDir(folder).filePath(QStringLiteral("words.txt"));
    if (place == QLatin1String("existing") || place == QLatin1String("own file"))
        QVERIFY(writeFile(path, "previous export\n"));
    if (place == QLatin1String("pipe"))
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0666) == 0);
    if (place == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    // As root the file just written belongs to root, so it is handed to the nobody account that
    // will ask. On an ordinary account it already belongs to the caller.
    if (place == QLatin1String("own file") && ::geteuid() == 0)
        QVERIFY(::chown(QFile::encodeName(path).constData(), kNobodyId, kNobodyId) == 0);
    const bool locked = place == QLatin1String("locked") || place == QLatin1String("own file");
    if (locked)
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner
                                                  | QFile::ReadOther | QFile::ExeOther));
    // Taken after all setup and before the question, so that a probe file left behind shows up as
    // a difference.
    const QStringList before = entries(folder);

    QString reason;
    bool answer = false;
    if (locked) {
        FilesAsNobody nobody;
        QVERIFY(nobody.ok());
        answer = exportio::canWrite(path, &reason);
    } else {
        answer = exportio::canWrite(path, &reason);
    }
    // Undone before the checks for the same reason as in the export test: cleanup needs it even
    // when a check fails.
    if (locked)
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(answer == writable, qPrintable(reason));
    if (!writable)
        QVERIFY2(reason.contains(cause), qPrintable(reason));
    // Nothing is left behind and nothing is changed.
    QCOMPARE(entries(folder), before);
    // The listing compares names alone; a probe that opened the file and emptied it would pass
    // there and is caught here.
    if (place == QLatin1String("existing") || place == QLatin1String("own file"))
        QCOMPARE(readAll(path), QByteArray("previous export\n"));
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ExportTargetsTest)
#include "tst_exporttargets.moc"
