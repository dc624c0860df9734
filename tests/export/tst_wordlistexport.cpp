/*
 * Checks the plain word list export on two levels: writeWordList into an in-memory or recording
 * device, and exportWordListToFile into a temporary directory. A test fills a KeywordStore through
 * fillStore, runs the export, then compares the written bytes and the ExportResult fields with
 * fixed expectations. Stores, devices and directories are local to the test functions, so the
 * tests share no state. Some file tests also list the directory, so that stray files show up as
 * well as wrong content.
 */
#include "storefixture.h"
#include "wordlistexport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class WordListExportTest : public QObject
{
    Q_OBJECT

private slots:
    void writesWordsInKeyOrder_data();
    void writesWordsInKeyOrder();
    void writesOncePerWord();
    void reportsDeviceFailure();
    void readsUnderWordLock();
    void fileHoldsExactBytes();
    void loneSurrogatesLeftOutAndCounted();
    void secondExportReplacesFirst();
    void badPathFails_data();
    void badPathFails();
};

void WordListExportTest::writesWordsInKeyOrder_data()
{
    QTest::addColumn<QStringList>("seeds");
    QTest::addColumn<FoundWords>("found");
    QTest::addColumn<QByteArray>("separator");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("line feed") << QStringList{"b", "a", "中"} << FoundWords{} << QByteArray("\n")
                               << QByteArray("a\nb\n中\n");
    // The separator follows a word rather than standing between two, so an empty store must give
    // no bytes at all, not a lone separator.
    QTest::newRow("empty store") << QStringList{} << FoundWords{} << QByteArray("\n") << QByteArray();
    QTest::newRow("crlf") << QStringList{"b", "a", "中"} << FoundWords{} << QByteArray("\r\n")
                          << QByteArray("a\r\nb\r\n中\r\n");
    QTest::newRow("no separator") << QStringList{"b", "a", "中"} << FoundWords{} << QByteArray()
                                  << QByteArray("ab中");
    // UTF-16 order: upper case before lower case, Latin before Chinese; found
    // words of every layer and root count like seeds.
    QTest::newRow("every word, code-unit order")
        << QStringList{"b", "中"} << FoundWords{{"B", "b"}, {"a b", "b"}, {"中文", "中"}, {"x", "nobody"}}
        << QByteArray(";") << QByteArray("B;a b;b;x;中;中文;");
    // 5 << 20 is 5,242,880, so the two long words and y come to 10,485,766 bytes with their line
    // feeds. The long words differ in their last character only, which is what puts big1 before
    // big2.
    const QString big1 = QString(5 << 20, 'x') + "1";
    const QString big2 = QString(5 << 20, 'x') + "2";
    QTest::newRow("more than one block of bytes")
        << QStringList{"y", big2, big1} << FoundWords{} << QByteArray("\n")
        << (big1 + "\n" + big2 + "\ny\n").toUtf8();
    // The line feed belongs to the word and must come through unescaped and unquoted.
    QTest::newRow("separator inside words kept")
        << QStringList{"a\nb"} << FoundWords{} << QByteArray("|") << QByteArray("a\nb|");
}

void WordListExportTest::writesWordsInKeyOrder()
{
    QFETCH(QStringList, seeds);
    QFETCH(FoundWords, found);
    QFETCH(QByteArray, separator);
    QFETCH(QByteArray, expected);

    KeywordStore store;
    fillStore(store, seeds, found);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const ExportResult result = writeWordList(buffer, store, separator);
    QVERIFY(result.ok);
    QCOMPARE(buffer.data(), expected);
    QVERIFY(result.error.isEmpty());
    QCOMPARE(result.cellsCut, 0);
}

void WordListExportTest::writesOncePerWord()
{
    KeywordStore store;
    fillStore(store, {"b", "a", "中"}, {});
    RecordingDevice device;
    device.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    QVERIFY(writeWordList(device, store, "\n").ok);
    // Word and separator must arrive in one write: three words give three entries, not six.
    QCOMPARE(device.writes, (QList<QByteArray>{"a\n", "b\n", QByteArray("中\n")}));
}

void WordListExportTest::reportsDeviceFailure()
{
    KeywordStore store;
    fillStore(store, {"alpha", "beta", "gamma"}, {});

    // The first word takes 6 of the 8 bytes; beta with its line feed needs 5 and only 2 are left,
    // so the second write fails and the recorded list stops at one entry.
    RecordingDevice full(8); // room for "alpha\n" only
    full.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    ExportResult result = writeWordList(full, store, "\n");
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains("disk full"), qPrintable(result.error));
    QCOMPARE(full.writes, QList<QByteArray>{"alpha\n"});

    QBuffer notWritable;
    notWritable.open(QIODevice::ReadOnly);
    result = writeWordList(notWritable, store, "\n");
    QVERIFY(!result.ok);
    QVERIFY(!result.error.isEmpty());
}

void WordListExportTest::readsUnderWordLock()
{
    KeywordStore store;
    fillStore(store, {"a"}, {});
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The word late is in the expected bytes, so the export must collect the words after it gets
    // the lock; a list taken earlier would hold a alone.
    const bool early = finishesWhileLocked(store, "late", [&] { writeWordList(buffer, store, "\n"); });
    QVERIFY2(!early, "the export read the store while another thread held wordLock");
    QCOMPARE(buffer.data(), QByteArray("a\nlate\n"));
}

void WordListExportTest::fileHoldsExactBytes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("导出TXT.txt");
    KeywordStore store;
    fillStore(store, {"b", "a"}, {{"中", "a"}});
    const ExportResult result = exportWordListToFile(path, store, "\n");
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.cellsCut, 0);
    QCOMPARE(readAll(path), QByteArray("a\nb\n中\n"));
    // Hidden is in the filter so that a leftover temporary file with a dot name would fail the
    // comparison too.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"导出TXT.txt"});
}

// UTF-8 has no form for half a pair (Qt would write "?" in its place); the
// half is left out and the word counted. Pairs and U+0000 are written.
void WordListExportTest::loneSurrogatesLeftOutAndCounted()
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString zero = QString("z") + QChar(0);
    KeywordStore store;
    // The found word has a low half before a high half. In that order they form no pair, so both
    // are dropped and d remains.
    fillStore(store, {QString("a") + QChar(0xD800) + "b", QString("c") + QChar(0xDC00), smile, zero},
              {{QString(QChar(0xDE00)) + QChar(0xD83D) + "d", smile}});
    QTemporaryDir dir;
    const QString path = dir.filePath("words.txt");
    const ExportResult result = exportWordListToFile(path, store, "\n");
    QVERIFY2(result.ok, qPrintable(result.error));
    // Words are counted, not halves: four halves are dropped from three words. The byte array
    // below needs its length of 8, because the zero after z would otherwise end the literal.
    QCOMPARE(result.cellsCut, 3);
    // Code-unit order: a, c, z, then U+D83D (the pair), then U+DE00.
    QCOMPARE(readAll(path), QByteArray("ab\nc\nz\0\n", 8) + smile.toUtf8() + "\nd\n");
}

void WordListExportTest::secondExportReplacesFirst()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("words.txt");
    KeywordStore store;
    fillStore(store, {"one", "two", "three", "four"}, {});
    QVERIFY(exportWordListToFile(path, store, "\r\n").ok);

    // The expected z alone relies on fillStore replacing the earlier words. The first export wrote
    // 23 bytes and this one writes 2, so an old tail left in the file would show.
    fillStore(store, {"z"}, {});
    const ExportResult result = exportWordListToFile(path, store, "\n");
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(readAll(path), QByteArray("z\n"));
}

void WordListExportTest::badPathFails_data()
{
    QTest::addColumn<QString>("relativePath"); // empty stays empty
    QTest::newRow("empty path") << QString();
    QTest::newRow("missing directory") << QString("missing/words.txt");
    QTest::newRow("parent is a file") << QString("plain/words.txt");
}

void WordListExportTest::badPathFails()
{
    QFETCH(QString, relativePath);
    QTemporaryDir dir;
    {
        QFile plain(dir.filePath("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("keep");
    }
    // filePath would put the directory in front of an empty name, and the empty path would go
    // untested.
    const QString path = relativePath.isEmpty() ? QString() : dir.filePath(relativePath);
    KeywordStore store;
    fillStore(store, {"a"}, {});
    const ExportResult result = exportWordListToFile(path, store, "\n");
    QVERIFY(!result.ok);
    QVERIFY(!result.error.isEmpty());
    // Directories are listed as well, so an export that created missing on its own would fail.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"plain"});
    QCOMPARE(readAll(dir.filePath("plain")), QByteArray("keep"));
}

QTEST_GUILESS_MAIN(WordListExportTest)
#include "tst_wordlistexport.moc"
