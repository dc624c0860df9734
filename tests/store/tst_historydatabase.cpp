// Opening the history file: the schema it makes, the upgrade from the first
// version, and what it does with files it cannot use.

#include "historydatabase.h"
#include "historyfixture.h"
#include "historyreader.h"
#include "historyschema.h"
#include "historysettings.h"
#include "diskfaults.h"
#include "settingsstore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Names of everything set aside next to path.
QStringList asideNames(const QString &path)
{
    // Matches the file's full name followed by .corrupt- and anything after it. Folders are listed
    // too, because a folder standing at the path can be set aside as well. An empty list means
    // that nothing was renamed.
    const QFileInfo info(path);
    return QDir(info.absolutePath())
        .entryList({info.fileName() + QStringLiteral(".corrupt-*")},
                   QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

// A file with a run of 3,000 words in it, made through the writer's own
// schema, so that cutting it leaves a real but shortened database.
void makeDatabaseWithWords(const QString &path)
{
    HistoryDatabase db;
    QVERIFY2(db.open(path), qPrintable(db.errorText()));
    QSqlQuery query(db.connection());
    QVERIFY(query.exec(QStringLiteral(
        "INSERT INTO runs(id, started, updated, status, seed_count, seed_preview, seeds, settings)"
        " VALUES (1, 0, 0, 'finished', 1, 'a', '[\"a\"]', '{}')")));
    // One transaction for all rows; otherwise SQLite would commit 3,000 times.
    QVERIFY(query.exec(QStringLiteral("BEGIN")));
    query.prepare(QStringLiteral(
        "INSERT INTO words(id, text, layer, found, text_hash) VALUES (?, ?, 2, 0, ?)"));
    for (int i = 0; i < 3000; ++i) {
        const QString text = QStringLiteral("长一点的关键词%1").arg(i);
        // After exec() the binding position starts again at the first placeholder, so the one
        // prepared statement serves every row.
        query.addBindValue(historyWordRowId(1, quint32(i)));
        query.addBindValue(text);
        query.addBindValue(historyTextHash(text));
        QVERIFY(query.exec());
    }
    QVERIFY(query.exec(QStringLiteral("COMMIT")));
    // Moves the WAL's pages into the main file and empties the WAL. The caller reads and cuts the
    // main file alone, so words left in the WAL would be missing from it.
    QVERIFY(query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
}

// The first version's schema as that version wrote it, with two finished
// runs whose words overlap.
void makeVersion1File(const QString &path)
{
    RawConnection raw(path);
    QVERIFY2(raw.isOpen(), qPrintable(raw.lastError()));
    // A word's id is its run's number times 2^32 plus its number in the run: 4294967297 is word 1
    // of run 1, and 8589934595 = 2 * 4294967296 + 3 is word 3 of run 2. parent and root hold word
    // numbers within the run, so that last word hangs under word 2 and goes back to seed 0. Both
    // runs contain 手机 and 手机膜, which the counts of new words depend on.
    const char *const statements[] = {
        "PRAGMA journal_mode = WAL",
        "CREATE TABLE meta (key TEXT PRIMARY KEY NOT NULL, value) WITHOUT ROWID",
        "CREATE TABLE runs (id INTEGER PRIMARY KEY, started INTEGER NOT NULL, ended INTEGER,"
        " updated INTEGER NOT NULL,"
        " status TEXT NOT NULL CHECK (status IN ('running','finished','stopped','interrupted')),"
        " owner TEXT, seed_count INTEGER NOT NULL, seed_preview TEXT NOT NULL, seeds TEXT NOT NULL,"
        " settings TEXT NOT NULL, current_layer INTEGER NOT NULL DEFAULT 1,"
        " words INTEGER NOT NULL DEFAULT 0, requests INTEGER NOT NULL DEFAULT 0,"
        " failures INTEGER NOT NULL DEFAULT 0)",
        "CREATE TABLE words (id INTEGER PRIMARY KEY, text TEXT NOT NULL, layer INTEGER NOT NULL,"
        " parent INTEGER, root INTEGER, found INTEGER NOT NULL, answered INTEGER NOT NULL DEFAULT 0)",
        "INSERT INTO meta VALUES ('schema_version', 1)",
        "INSERT INTO runs VALUES (1, 1000, 5000, 5000, 'finished', NULL, 1, '手机', '[\"手机\"]',"
        " '{\"depth\":2}', 2, 3, 4, 0)",
        "INSERT INTO runs VALUES (2, 9000, 12000, 12000, 'stopped', NULL, 1, '手机', '[\"手机\"]',"
        " '{\"depth\":2}', 2, 4, 5, 1)",
        "INSERT INTO words VALUES (4294967296, '手机', 1, NULL, NULL, 0, 3)",
        "INSERT INTO words VALUES (4294967297, '手机壳', 2, 0, 0, 10, 0)",
        "INSERT INTO words VALUES (4294967298, '手机膜', 2, 0, 0, 20, 0)",
        "INSERT INTO words VALUES (8589934592, '手机', 1, NULL, NULL, 0, 1)",
        "INSERT INTO words VALUES (8589934593, '手机膜', 2, 0, 0, 15, 0)",
        "INSERT INTO words VALUES (8589934594, '手机支架', 2, 0, 0, 25, 0)",
        "INSERT INTO words VALUES (8589934595, '手机支架 车载', 3, 2, 0, 30, 0)",
    };
    for (const char *sql : statements)
        QVERIFY2(raw.exec(QString::fromUtf8(sql)), qPrintable(raw.lastError()));
}

} // namespace

// The tests that open a database work in temporary folders or mounts of their own, so their order
// does not matter. A refused open is checked in two ways: for the kind of error, and for the
// absence of renamed files next to the path.
class TestHistoryDatabase : public QObject
{
    Q_OBJECT

private slots:
    void createsTheSchema();
    void connectionsHaveTheirOwnNames();
    void defaultPathFollowsTheDataFolder();
    void readsItsSettings_data();
    void readsItsSettings();
    void readsTheProgramsSettingsStore();
    void upgradesAVersion1File();
    void refusesANewerSchema();
    void leavesAForeignDatabaseAlone();
    void takesAnEmptyFile();
    void setsABrokenFileAside_data();
    void setsABrokenFileAside();
    void setsAFolderAside();
    void reportsAReadOnlyFolder_data();
    void reportsAReadOnlyFolder();
    void reportsAFullDisk();
};

void TestHistoryDatabase::createsTheSchema()
{
    QTemporaryDir dir;
    // Neither folder exists yet, so open() has to create both.
    const QString path = dir.filePath(QStringLiteral("new/folder/harvests.sqlite"));
    HistoryDatabase db;
    QVERIFY2(db.open(path), qPrintable(db.errorText()));
    QCOMPARE(db.schemaVersion(), kHistorySchemaVersion);
    QVERIFY(db.notices().isEmpty());

    QSqlQuery query(db.connection());
    // synchronous and busy_timeout belong to a connection, not to the file, so they are read
    // through the tested connection; a RawConnection would show its own. The lambda reuses one
    // query and gives a null string when there is no row.
    const auto pragma = [&query](const QString &name) {
        query.exec(QStringLiteral("PRAGMA ") + name);
        return query.next() ? query.value(0).toString() : QString();
    };
    QCOMPARE(pragma(QStringLiteral("journal_mode")), QStringLiteral("wal"));
    QCOMPARE(pragma(QStringLiteral("synchronous")), QStringLiteral("1")); // NORMAL
    QCOMPARE(pragma(QStringLiteral("busy_timeout")), QStringLiteral("5000"));
    // The text encoding is fixed once a database has content, so it has to be set before the first
    // table is made.
    QCOMPARE(pragma(QStringLiteral("encoding")), QStringLiteral("UTF-16le"));
    QCOMPARE(pragma(QStringLiteral("auto_vacuum")), QStringLiteral("2")); // incremental
    // Ends the last statement, so that it holds nothing open while a second connection reads the
    // file.
    query.finish();

    RawConnection raw(path);
    QCOMPARE(raw.value(QStringLiteral("SELECT value FROM meta WHERE key = 'schema_version'")).toInt(),
             kHistorySchemaVersion);
    QStringList tables = raw.column(QStringLiteral(
        "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
    QCOMPARE(tables, QStringList({"meta", "runs", "text_keys", "words"}));
    // No index: words are found by their rowid, texts through text_keys.
    QCOMPARE(raw.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'")), QStringList());
    QCOMPARE(raw.column(QStringLiteral("SELECT name FROM pragma_table_info('text_keys')")),
             QStringList({"text_hash", "word"}));
    const QStringList wordColumns = raw.column(QStringLiteral("SELECT name FROM pragma_table_info('words')"));
    // Compared as an ordered list, so moving or adding a column fails here. The runs table below
    // is only searched for certain names.
    QCOMPARE(wordColumns, QStringList({"id", "text", "layer", "parent", "root", "found", "answered",
                                       "text_hash"}));
    const QStringList runColumns = raw.column(QStringLiteral("SELECT name FROM pragma_table_info('runs')"));
    for (const char *column : {"started", "ended", "status", "owner", "seeds", "settings", "words",
                               "new_words", "requests", "failures", "current_layer"})
        QVERIFY2(runColumns.contains(QLatin1String(column)), column);
}

void TestHistoryDatabase::connectionsHaveTheirOwnNames()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    HistoryDatabase first;
    HistoryDatabase second;
    QVERIFY(first.open(path));
    QVERIFY(second.open(path));
    // Qt finds connections by name, and adding one under a name in use replaces the old one.
    QVERIFY(first.connection().connectionName() != second.connection().connectionName());
    first.close();
    // Closing one leaves the other working.
    QSqlQuery query(second.connection());
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM runs")));
}

void TestHistoryDatabase::defaultPathFollowsTheDataFolder()
{
    QTemporaryDir dir;
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    const QString path = defaultHistoryPath();
    // Put back before the comparison, because a failing QCOMPARE leaves the function at once.
    qputenv("XDG_DATA_HOME", old);
    QCOMPARE(path, dir.filePath(QStringLiteral("Vellmark/S7/harvests.sqlite")));
}

void TestHistoryDatabase::readsItsSettings_data()
{
    QTest::addColumn<QVariant>("enabled");
    QTest::addColumn<QVariant>("path");
    QTest::addColumn<bool>("expectEnabled");
    QTest::addColumn<QString>("expectPath"); // empty: the default; relative: in the default folder

    QTest::newRow("nothing set") << QVariant() << QVariant() << true << QString();
    QTest::newRow("false") << QVariant(QStringLiteral("false")) << QVariant() << false << QString();
    QTest::newRow("0") << QVariant(QStringLiteral("0")) << QVariant() << false << QString();
    QTest::newRow("True") << QVariant(QStringLiteral("True")) << QVariant() << true << QString();
    // A value that cannot be read as yes or no keeps the history on; only false and 0 turn it off
    // in these rows.
    QTest::newRow("unusable means on") << QVariant(QStringLiteral("maybe")) << QVariant() << true << QString();
    QTest::newRow("absolute path") << QVariant() << QVariant(QStringLiteral("/data/h/x.sqlite")) << true
                                   << QStringLiteral("/data/h/x.sqlite");
    QTest::newRow("relative path") << QVariant() << QVariant(QStringLiteral("other.sqlite")) << true
                                   << QStringLiteral("other.sqlite");
    QTest::newRow("blank path") << QVariant() << QVariant(QStringLiteral("  ")) << true << QString();
}

void TestHistoryDatabase::readsItsSettings()
{
    QFETCH(QVariant, enabled);
    QFETCH(QVariant, path);
    QFETCH(bool, expectEnabled);
    QFETCH(QString, expectPath);

    // Stands in for the settings store, so no row touches real settings. An unknown key gives an
    // invalid QVariant, the same as a setting never made.
    const HistorySettings settings = readHistorySettings([&](const QString &key) {
        if (key == kHistoryEnabledKey)
            return enabled;
        if (key == kHistoryPathKey)
            return path;
        return QVariant();
    });
    QCOMPARE(settings.enabled, expectEnabled);
    const QDir defaultFolder = QFileInfo(defaultHistoryPath()).dir();
    // absoluteFilePath() returns an absolute path unchanged, so the same expression serves the
    // absolute and the relative row.
    if (expectPath.isEmpty())
        QCOMPARE(settings.path, defaultHistoryPath());
    else
        QCOMPARE(settings.path, QDir::cleanPath(defaultFolder.absoluteFilePath(expectPath)));
}

void TestHistoryDatabase::readsTheProgramsSettingsStore()
{
    // XDG_CONFIG_HOME is this test's own (see tests/CMakeLists.txt).
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("elsewhere.sqlite"));
    QVERIFY(writeSettings(7, {{kHistoryPathKey, path}, {kHistoryEnabledKey, false}}));
    const HistorySettings settings = readHistorySettings();
    QCOMPARE(settings.path, path);
    QCOMPARE(settings.enabled, false);
    // The store outlasts this function, so both keys are set back to what means default. Enabled
    // is read again to show that the second write replaced the first.
    QVERIFY(writeSettings(7, {{kHistoryPathKey, QString()}, {kHistoryEnabledKey, true}}));
    QCOMPARE(readHistorySettings().enabled, true);
}

void TestHistoryDatabase::upgradesAVersion1File()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("v1.sqlite"));
    makeVersion1File(path);
    // A failed check in the helper ends only the helper; going on would test a half-made file.
    if (QTest::currentTestFailed())
        return;

    {
        // The scope closes the upgraded database before the raw connection opens, so the checks
        // below see what was really stored in the file.
        HistoryDatabase db;
        QVERIFY2(db.open(path), qPrintable(db.errorText()));
        QCOMPARE(db.schemaVersion(), 2);
        QCOMPARE(db.notices().size(), 1);
        QVERIFY(db.notices().constFirst().contains(QStringLiteral("升级")));
    }

    RawConnection raw(path);
    QCOMPARE(raw.value(QStringLiteral("SELECT value FROM meta WHERE key = 'schema_version'")).toInt(), 2);
    // Nothing of the old rows is lost or changed.
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM words")).toInt(), 7);
    QCOMPARE(raw.value(QStringLiteral("SELECT answered FROM words WHERE id = 4294967296")).toInt(), 3);
    QCOMPARE(raw.value(QStringLiteral("SELECT text FROM words WHERE id = 8589934595")).toString(),
             QStringLiteral("手机支架 车载"));
    // Every old word has its hash, the one the writer would have given it.
    QSqlQuery query(raw.db());
    QVERIFY(query.exec(QStringLiteral("SELECT text, text_hash FROM words")));
    int checked = 0;
    while (query.next()) {
        QCOMPARE(query.value(1).toInt(), historyTextHash(query.value(0).toString()));
        ++checked;
    }
    // Guards against a loop that never ran, which would have compared nothing.
    QCOMPARE(checked, 7);
    // The old runs' words are keyed, each once.
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM text_keys")).toInt(), 7);
    // The join drops a key whose word is missing or has another hash. Getting 7 rows again means
    // that all 7 keys lead to a word with their hash. The seven words hold five different texts,
    // so keys are kept per word, not per text.
    QCOMPARE(raw.value(QStringLiteral(
                 "SELECT count(*) FROM text_keys k JOIN words w ON w.id = k.word AND w.text_hash = k.text_hash")).toInt(),
             7);
    // The old runs got their counts of new words: run 2 holds 手机 and
    // 手机膜 from run 1, and two words of its own.
    QCOMPARE(raw.value(QStringLiteral("SELECT new_words FROM runs WHERE id = 1")).toInt(), 3);
    QCOMPARE(raw.value(QStringLiteral("SELECT new_words FROM runs WHERE id = 2")).toInt(), 2);

    // And the new queries work on the old words.
    HistoryReader reader(path);
    QVERIFY(reader.isOpen());
    QVERIFY(reader.isHeldByEarlierRun(2, QStringLiteral("手机膜")));
    // Run 2 holds this text itself, but its own words do not count as earlier.
    QVERIFY(!reader.isHeldByEarlierRun(2, QStringLiteral("手机支架")));
    const auto runs = reader.listRuns();
    QCOMPARE(runs.size(), 2);
    // The newest run comes first: run 2 started at 9000, run 1 at 1000.
    QCOMPARE(runs.at(0).id, qint64(2));
    QCOMPARE(runs.at(0).status, HistoryRunStatus::Stopped);
    QCOMPARE(runs.at(0).newWords, qint64(2));
}

void TestHistoryDatabase::refusesANewerSchema()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("newer.sqlite"));
    {
        HistoryDatabase db;
        QVERIFY(db.open(path));
        QSqlQuery query(db.connection());
        // 99 lies above the version this code writes and is easy to recognise in the error text
        // below.
        QVERIFY(query.exec(QStringLiteral("UPDATE meta SET value = 99 WHERE key = 'schema_version'")));
        // Brings the changed version into the main file, so that the byte comparison covers it.
        QVERIFY(query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    // Closed before the database opens the same file: on POSIX systems, closing a descriptor drops
    // all locks the process holds on that file, SQLite's among them.
    file.close();

    HistoryDatabase db;
    QVERIFY(!db.open(path));
    QCOMPARE(db.error(), HistoryOpenError::NewerSchema);
    QVERIFY2(db.errorText().contains(QStringLiteral("99")) && db.errorText().contains(path),
             qPrintable(db.errorText()));
    QVERIFY(!db.isOpen());
    // Left exactly as it was, and not set aside.
    QVERIFY(asideNames(path).isEmpty());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void TestHistoryDatabase::leavesAForeignDatabaseAlone()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.sqlite"));
    {
        // A sound SQLite file with someone else's table: it must be told apart from a broken file,
        // since a broken one would be renamed.
        RawConnection raw(path);
        QVERIFY(raw.exec(QStringLiteral("CREATE TABLE notes (text TEXT)")));
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO notes VALUES ('mine')")));
    }
    HistoryDatabase db;
    QVERIFY(!db.open(path));
    QCOMPARE(db.error(), HistoryOpenError::NotHistory);
    QVERIFY(asideNames(path).isEmpty());
    RawConnection raw(path);
    QCOMPARE(raw.value(QStringLiteral("SELECT text FROM notes")).toString(), QStringLiteral("mine"));
    // Shows that the refused open did not add the history tables to the foreign file.
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'runs'")).toInt(), 0);
}

void TestHistoryDatabase::takesAnEmptyFile()
{
    // SQLite reads an empty file as an empty database: nothing to set aside.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.sqlite"));
    QVERIFY(writeBytes(path, QByteArray()));
    HistoryDatabase db;
    QVERIFY2(db.open(path), qPrintable(db.errorText()));
    QVERIFY(db.notices().isEmpty());
    QVERIFY(asideNames(path).isEmpty());
}

void TestHistoryDatabase::setsABrokenFileAside_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("random bytes") << QStringLiteral("random");
    QTest::newRow("random bytes with a broken WAL beside") << QStringLiteral("random+wal");
    QTest::newRow("cut to half") << QStringLiteral("half");
    QTest::newRow("cut inside the header") << QStringLiteral("header");
}

void TestHistoryDatabase::setsABrokenFileAside()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("harvests.sqlite"));
    QByteArray broken;
    if (kind.startsWith(QLatin1String("random"))) {
        broken.resize(8192);
        // A fixed seed gives the same bytes on every run, so a failure can be repeated.
        QRandomGenerator generator(19);
        for (char &byte : broken)
            byte = char(generator.bounded(256));
    } else {
        makeDatabaseWithWords(path);
        if (QTest::currentTestFailed())
            return;
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll();
        // Makes sure the file spans many pages, so that halving it cuts away real content.
        QVERIFY(whole.size() > 64 * 1024);
        // Half the file keeps a valid header that promises more pages than are left. 60 bytes end
        // inside SQLite's 100-byte header, so not even that can be read.
        broken = kind == QLatin1String("half") ? whole.left(whole.size() / 2) : whole.left(60);
    }
    QVERIFY(writeBytes(path, broken));
    if (kind.endsWith(QLatin1String("+wal"))) {
        // Filler of w and s cannot be a valid WAL or shared-memory index, so neither can help to
        // recover the main file.
        QVERIFY(writeBytes(path + QStringLiteral("-wal"), QByteArray(4096, 'w')));
        QVERIFY(writeBytes(path + QStringLiteral("-shm"), QByteArray(32768, 's')));
    }

    HistoryDatabase db;
    QVERIFY2(db.open(path), qPrintable(db.errorText()));
    QCOMPARE(db.notices().size(), 1);
    const QString notice = db.notices().constFirst();
    QVERIFY2(notice.contains(path) && notice.contains(QStringLiteral("已改名为")), qPrintable(notice));

    // The broken bytes are kept under a name with the time in it.
    const QStringList aside = asideNames(path);
    // The $ ends the match right after the time, so a name with something behind it, such as -wal,
    // is not counted. Just one main file may be left aside.
    const QStringList mains = aside.filter(QRegularExpression(QStringLiteral("corrupt-\\d{8}-\\d{6}$")));
    QCOMPARE(mains.size(), 1);
    QVERIFY(notice.contains(mains.constFirst()));
    QFile kept(dir.filePath(mains.constFirst()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), broken);

    // And the new file is a sound, empty history.
    QCOMPARE(db.schemaVersion(), kHistorySchemaVersion);
    QSqlQuery query(db.connection());
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM runs")) && query.next());
    QCOMPARE(query.value(0).toInt(), 0);
    // SQLite answers with one row, ok, when it finds no damage.
    QVERIFY(query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next());
    QCOMPARE(query.value(0).toString(), QStringLiteral("ok"));
}

void TestHistoryDatabase::setsAFolderAside()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("harvests.sqlite"));
    // Creates a folder under the very name the database file should have.
    QVERIFY(QDir().mkpath(path));
    QVERIFY(writeBytes(path + QStringLiteral("/inside.txt"), "kept"));

    HistoryDatabase db;
    QVERIFY2(db.open(path), qPrintable(db.errorText()));
    QCOMPARE(db.notices().size(), 1);
    // The path now leads to a newly made file; the folder has moved to the other name with its
    // contents.
    QVERIFY(QFileInfo(path).isFile());
    const QStringList aside = asideNames(path);
    QCOMPARE(aside.size(), 1);
    QFile inside(dir.filePath(aside.constFirst() + QStringLiteral("/inside.txt")));
    QVERIFY(inside.open(QIODevice::ReadOnly));
    QCOMPARE(inside.readAll(), QByteArray("kept"));
}

void TestHistoryDatabase::reportsAReadOnlyFolder_data()
{
    QTest::addColumn<bool>("fileExists");
    // The two rows fail at different points: the first cannot create the file, the second finds
    // one that it can read but whose folder takes no WAL or other new file.
    QTest::newRow("no file yet") << false;
    QTest::newRow("a file made before") << true;
}

void TestHistoryDatabase::reportsAReadOnlyFolder()
{
    QFETCH(bool, fileExists);
    // Runs while the folder is still writable. The database is destroyed at the end of the lambda,
    // so the file is closed before the folder turns read-only.
    ReadOnlyFolder folder([fileExists](const QString &dirPath) {
        if (!fileExists)
            return;
        HistoryDatabase db;
        QVERIFY(db.open(dirPath + QStringLiteral("/harvests.sqlite")));
    });
    if (!folder.isReady())
        QSKIP(qPrintable(QStringLiteral("no read-only folder here: ") + folder.error()));
    const QString path = folder.path() + QStringLiteral("/harvests.sqlite");
    // A QVERIFY that fails inside the lambda leaves the lambda alone; this check stops the test if
    // the file was not prepared.
    QCOMPARE(QFileInfo::exists(path), fileExists);

    HistoryDatabase db;
    QVERIFY(!db.open(path));
    QCOMPARE(db.error(), HistoryOpenError::ReadOnly);
    QVERIFY2(db.errorText().contains(path), qPrintable(db.errorText()));
    QVERIFY(!db.isOpen());
    // Not taken for a broken file.
    QVERIFY(db.notices().isEmpty());
    QVERIFY(asideNames(path).isEmpty());
    // The refused open must neither create the file nor remove it.
    QCOMPARE(QFileInfo::exists(path), fileExists);
}

void TestHistoryDatabase::reportsAFullDisk()
{
    // Two pages of room: the file and its WAL do not fit.
    ScratchMount disk(8192);
    if (!disk.isMounted())
        QSKIP(qPrintable(QStringLiteral("no tmpfs here: ") + disk.why()));
    // Uses 4096 of the 8192 bytes, which leaves one page for the database.
    QVERIFY(writeBytes(disk.path() + QStringLiteral("/filler"), QByteArray(4096, 'x')));
    const QString path = disk.path() + QStringLiteral("/harvests.sqlite");
    HistoryDatabase db;
    QVERIFY(!db.open(path));
    // A full disk has an error of its own, so it is not taken for damage and nothing is renamed.
    QCOMPARE(db.error(), HistoryOpenError::DiskFull);
    QVERIFY2(db.errorText().contains(QStringLiteral("磁盘已满")), qPrintable(db.errorText()));
    QVERIFY(asideNames(path).isEmpty());
}

QTEST_MAIN_WITH_PRIVATE_MOUNTS(TestHistoryDatabase)
#include "tst_historydatabase.moc"
