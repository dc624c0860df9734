// Reading the history back: the run list, words in chunks, only-new words,
// and deleting runs.

#include "historyfixture.h"
#include "historyreader.h"
#include "historyschema.h"
#include "historywriter.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kFlushMs = 20000;

// Writes one run of words with texts and returns its id.
qint64 writeRun(HistoryWriter &writer, const QStringList &seeds, const QStringList &found,
                HistoryRunStatus status, qint64 requests = 0)
{
    const HistoryTicket ticket = writer.startRun(sampleRunStart(seeds));
    // Runs on through both loops, so ids are unique in the run: seeds b, c get 0 and 1, then b1,
    // c1, a1 get 2, 3 and 4.
    quint32 id = 0;
    for (const QString &seed : seeds) {
        HistoryWord word;
        word.id = id++;
        word.layer = 1;
        word.text = seed;
        writer.addWord(ticket, word);
    }
    for (const QString &text : found) {
        HistoryWord word;
        word.id = id++;
        // Ties each found word to the first seed, whose id is 0, however many seeds there are.
        // Callers must therefore pass at least one seed.
        word.parent = 0;
        word.root = 0;
        word.layer = 2;
        word.text = text;
        writer.addWord(ticket, word);
    }
    writer.setTotals(ticket, requests, 0);
    // Running leaves the run open for good, since the ticket is not handed back to the caller.
    if (status != HistoryRunStatus::Running)
        writer.endRun(ticket, status);
    // QVERIFY cannot be used in a function that returns a value, so a failed flush is told as id 0
    // and the tests check the ids for it.
    if (!writer.flush(kFlushMs))
        return 0;
    return writer.runId(ticket);
}

QStringList texts(const QVector<HistoryStoredWord> &words)
{
    QStringList list;
    for (const HistoryStoredWord &word : words)
        list.append(word.text);
    return list;
}

} // namespace

// Each test makes its history in a temporary directory of its own, so no run or id carries over
// and the tests can run alone or in another order.
class TestHistoryReader : public QObject
{
    Q_OBJECT

private slots:
    void listsRunsNewestFirst();
    void streamsWordsInChunks();
    void tellsNewWordsFromHeldOnes();
    void countsARunsWordsFromItsEnd();
    void deletesRunsAndShrinksTheFile();
    void keepsARunThatIsStillWritten();
    void reportsAnUnusableFile();
};

void TestHistoryReader::listsRunsNewestFirst()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    HistoryWriter writer(path);
    writer.start();
    const qint64 first = writeRun(writer, {QStringLiteral("a")}, {QStringLiteral("a1")},
                                  HistoryRunStatus::Finished, 5);
    const qint64 second = writeRun(writer, {QStringLiteral("b"), QStringLiteral("c")},
                                   {QStringLiteral("b1"), QStringLiteral("c1"), QStringLiteral("a1")},
                                   HistoryRunStatus::Stopped, 7);
    const qint64 third = writeRun(writer, {QStringLiteral("d")}, {}, HistoryRunStatus::Running);
    QVERIFY(first && second && third);

    HistoryReader reader(path);
    const QVector<HistoryRunSummary> runs = reader.listRuns();
    QCOMPARE(runs.size(), 3);
    QCOMPARE(runs.at(0).id, third);
    QCOMPARE(runs.at(1).id, second);
    QCOMPARE(runs.at(2).id, first);
    QCOMPARE(runs.at(0).status, HistoryRunStatus::Running);
    // A run without an end has 0 here, not the current time.
    QCOMPARE(runs.at(0).endedMs, qint64(0));
    QCOMPARE(runs.at(0).newWords, qint64(-1)); // counted when it ends
    QCOMPARE(runs.at(1).status, HistoryRunStatus::Stopped);
    // Two seeds and three found words: seeds count as words of the run too.
    QCOMPARE(runs.at(1).words, qint64(5));
    QCOMPARE(runs.at(1).newWords, qint64(4)); // a1 came from the first run
    QCOMPARE(runs.at(1).requests, qint64(7));
    QCOMPARE(runs.at(1).seedCount, 2);
    QCOMPARE(runs.at(1).seedPreview, QStringList({"b", "c"}));
    QCOMPARE(runs.at(2).status, HistoryRunStatus::Finished);
    QCOMPARE(runs.at(2).words, qint64(2));
    // The argument caps the list: three runs are stored, two come back.
    QCOMPARE(reader.listRuns(2).size(), 2);
    // The third run is still going and the first one finished, so the stopped run in between is
    // the one to resume.
    QCOMPARE(reader.latestResumableRun(), second);
}

void TestHistoryReader::streamsWordsInChunks()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    const QStringList seeds{QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙")};
    // Three seeds and 9997 found words make 10000, which is exactly ten chunks of 1000. The last
    // chunk is full, so the end shows only on the call after it.
    const QVector<HistoryWord> words = sampleWords(seeds, 9997);
    qint64 runId = 0;
    {
        HistoryWriter writer(path);
        writer.start();
        const HistoryTicket ticket = writer.startRun(sampleRunStart(seeds));
        writer.addWords(ticket, words);
        writer.endRun(ticket, HistoryRunStatus::Finished);
        QVERIFY(writer.flush(kFlushMs));
        // Taken inside the block because the writer is gone after it; the reader then works on a
        // file no writer has open.
        runId = writer.runId(ticket);
    }
    HistoryReader reader(path);
    HistoryWordCursor cursor = reader.words(runId);
    QVector<HistoryStoredWord> chunk;
    int chunks = 0;
    int seen = 0;
    while (cursor.next(&chunk, 1000)) {
        QVERIFY(chunk.size() <= 1000);
        for (const HistoryStoredWord &word : chunk) {
            // Compares by position, so the words must come back in the order they were handed
            // over, across chunk borders too.
            const HistoryWord &given = words.at(seen);
            QCOMPARE(word.id, given.id);
            QCOMPARE(word.text, given.text);
            // A parent is an index into all words, a root an index into the seeds: root 2 must
            // read back as 丙. A word with neither gets empty texts.
            QCOMPARE(word.parentText, given.parent == HistoryWord::kNone ? QString() : words.at(int(given.parent)).text);
            QCOMPARE(word.rootText, given.root == HistoryWord::kNone ? QString() : seeds.at(int(given.root)));
            ++seen;
        }
        ++chunks;
    }
    // The loop ends on false, which alone does not tell the end from a failed read.
    QVERIFY2(cursor.error().isEmpty(), qPrintable(cursor.error()));
    QCOMPARE(seen, words.size());
    QCOMPARE(chunks, 10);
    // The call that returned false also emptied the chunk, so no words of the tenth one are left
    // to be taken twice.
    QVERIFY(chunk.isEmpty());
    QVERIFY(!cursor.next(&chunk)); // stays at its end
    // A run that is not there has no words.
    HistoryWordCursor none = reader.words(runId + 1);
    QVERIFY(!none.next(&chunk));
}

void TestHistoryReader::tellsNewWordsFromHeldOnes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    HistoryWriter writer(path);
    writer.start();
    const qint64 first = writeRun(writer, {QStringLiteral("手机")},
                                  {QStringLiteral("手机壳"), QStringLiteral("Case")}, HistoryRunStatus::Finished);
    const qint64 second = writeRun(writer, {QStringLiteral("手机")},
                                   {QStringLiteral("手机壳"), QStringLiteral("case"), QStringLiteral("手机壳 "),
                                    QStringLiteral("手机膜")},
                                   HistoryRunStatus::Finished);
    // A later run holds 手机膜 too: that does not make it old for the second.
    const qint64 third = writeRun(writer, {QStringLiteral("手机膜")}, {}, HistoryRunStatus::Finished);
    QVERIFY(first && second && third);

    HistoryReader reader(path);
    QVERIFY(reader.isHeldByEarlierRun(second, QStringLiteral("手机壳")));
    QVERIFY(reader.isHeldByEarlierRun(second, QStringLiteral("手机")));
    // Exact text only: case and a trailing space make other words.
    QVERIFY(!reader.isHeldByEarlierRun(second, QStringLiteral("case")));
    QVERIFY(!reader.isHeldByEarlierRun(second, QStringLiteral("手机壳 ")));
    QVERIFY(!reader.isHeldByEarlierRun(second, QStringLiteral("手机膜")));
    // The first run has none before it, so even a word it holds itself is not held earlier.
    QVERIFY(!reader.isHeldByEarlierRun(first, QStringLiteral("手机壳")));
    QVERIFY(reader.isHeldByEarlierRun(third, QStringLiteral("手机膜")));
    // One answer for each text, in the order asked, and the same as the single calls above give.
    QCOMPARE(reader.heldByEarlierRun(second, {QStringLiteral("手机壳"), QStringLiteral("case"),
                                              QStringLiteral("手机"), QStringLiteral("手机膜")}),
             QVector<bool>({true, false, true, false}));

    // The second argument asks for heldEarlier to be filled in. Reading two at a time spreads the
    // five words over three chunks, so the flags are checked across chunk borders.
    HistoryWordCursor cursor = reader.words(second, true);
    QVector<HistoryStoredWord> chunk;
    QStringList fresh;
    while (cursor.next(&chunk, 2))
        for (const HistoryStoredWord &word : chunk)
            if (!word.heldEarlier)
                fresh.append(word.text);
    QCOMPARE(fresh, QStringList({"case", "手机壳 ", "手机膜"}));
    const QVector<HistoryRunSummary> runs = reader.listRuns();
    QCOMPARE(runs.at(1).id, second);
    // The count stored with the run must agree with the words flagged one by one: case, 手机壳 with
    // its space, and 手机膜 make 3.
    QCOMPARE(runs.at(1).newWords, qint64(fresh.size()));
    // The newest run holds only 手机膜, which the second run had already.
    QCOMPARE(runs.at(0).newWords, qint64(0));
}

void TestHistoryReader::countsARunsWordsFromItsEnd()
{
    // Words of a run still going are not yet "held": its keys go in when
    // it ends, or when it is found interrupted.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    HistoryWriter writer(path);
    writer.start();
    const HistoryTicket going = writer.startRun(sampleRunStart({QStringLiteral("耳机")}));
    // One seed and three found words, 耳机词0 to 耳机词2, which is why 耳机词3 is not found below.
    writer.addWords(going, sampleWords({QStringLiteral("耳机")}, 3));
    QVERIFY(writer.flush(kFlushMs));
    const qint64 later = writeRun(writer, {QStringLiteral("耳机")}, {}, HistoryRunStatus::Finished);
    // Earlier goes by run id, not by which run ended first: the run still going started first and
    // has the lower id.
    QVERIFY(later > writer.runId(going));

    HistoryReader reader(path);
    // The open run has written this very text, yet it does not count before its end.
    QVERIFY(!reader.isHeldByEarlierRun(later, QStringLiteral("耳机")));
    writer.endRun(going, HistoryRunStatus::Stopped);
    QVERIFY(writer.flush(kFlushMs));
    // The same question about the same run now gets the other answer, though the later run ended
    // long before.
    QVERIFY(reader.isHeldByEarlierRun(later, QStringLiteral("耳机")));
    QVERIFY(reader.isHeldByEarlierRun(later, QStringLiteral("耳机词2")));
    QVERIFY(!reader.isHeldByEarlierRun(later, QStringLiteral("耳机词3")));
    RawConnection raw(path);
    // Four keys from the run just ended and one from the later run. 耳机 is in both and has a key
    // for each.
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM text_keys")).toInt(), 5);
}

void TestHistoryReader::deletesRunsAndShrinksTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    QList<qint64> runs;
    {
        HistoryWriter writer(path);
        writer.start();
        for (int r = 0; r < 3; ++r) {
            const QStringList seeds{QStringLiteral("种子%1").arg(r)};
            const HistoryTicket ticket = writer.startRun(sampleRunStart(seeds));
            writer.addWords(ticket, sampleWords(seeds, 30000, QStringLiteral("删除测试")));
            writer.endRun(ticket, HistoryRunStatus::Finished);
            // Flushed run by run, so each id is known before it goes into the list.
            QVERIFY(writer.flush(kFlushMs));
            runs.append(writer.runId(ticket));
        }
    }
    const qint64 before = fileSize(path);
    // More than 3600000 bytes, 40 for each found word, so the shrinking below is measured on a
    // file of real size.
    QVERIFY(before > 3 * 30000 * 40);

    HistoryReader reader(path);
    QString error;
    // Deletes the runs on both sides of the kept one, so space comes free before and after its
    // rows.
    QVERIFY2(reader.deleteRuns({runs.at(0), runs.at(2)}, &error), qPrintable(error));
    const qint64 after = fileSize(path);
    // One run of three is left, about a third of the data. Staying under half needs the file
    // itself to shrink, not just rows to go.
    QVERIFY2(after < before / 2, qPrintable(QStringLiteral("%1 -> %2 bytes").arg(before).arg(after)));
    // SQLite's write-ahead log lies beside the file; without this check the space could merely
    // have moved there.
    QVERIFY(fileSize(path + QStringLiteral("-wal")) < before / 10);

    const QVector<HistoryRunSummary> left = reader.listRuns();
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.constFirst().id, runs.at(1));
    RawConnection raw(path);
    // One seed and 30000 found words of the middle run.
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM words")).toInt(), 30001);
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM text_keys")).toInt(), 30001);
    // The row ids of a run lie in a range of its own, so any key outside the kept run's range
    // would be a leftover of a deleted one.
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM text_keys WHERE word < ? OR word > ?"),
                       {historyFirstRowId(runs.at(1)), historyLastRowId(runs.at(1))})
                 .toInt(),
             0);
    QCOMPARE(raw.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    HistoryWordCursor cursor = reader.words(runs.at(1));
    QVector<HistoryStoredWord> chunk;
    QVERIFY(cursor.next(&chunk, 5));
    // Words come in id order with the seed first, and the kept run was made with r = 1.
    QCOMPARE(texts(chunk).constFirst(), QStringLiteral("种子1"));
}

void TestHistoryReader::keepsARunThatIsStillWritten()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    HistoryWriter writer(path);
    writer.start();
    const qint64 done = writeRun(writer, {QStringLiteral("x")}, {QStringLiteral("x1")}, HistoryRunStatus::Finished);
    const HistoryTicket goingTicket = writer.startRun(sampleRunStart({QStringLiteral("y")}));
    writer.addWords(goingTicket, sampleWords({QStringLiteral("y")}, 1));
    QVERIFY(writer.flush(kFlushMs));
    const qint64 going = writer.runId(goingTicket);
    QVERIFY(done && going);

    HistoryReader reader(path);
    QString error;
    // The result is false as soon as one run is refused, but the others are still deleted: the
    // finished run is gone from the list below. Callers must not read false as nothing done.
    QVERIFY(!reader.deleteRuns({done, going}, &error));
    QVERIFY2(error.contains(QString::number(going)), qPrintable(error));
    const QVector<HistoryRunSummary> left = reader.listRuns();
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.constFirst().id, going);
    // Its writer goes on as before.
    HistoryWord word;
    // The run holds two words so far, and the ids need not follow on without a gap. This one makes
    // the three counted at the end.
    word.id = 5;
    word.layer = 2;
    word.text = QStringLiteral("y2");
    writer.addWord(goingTicket, word);
    QVERIFY(writer.flush(kFlushMs));
    QCOMPARE(reader.listRuns().constFirst().words, qint64(3));
}

void TestHistoryReader::reportsAnUnusableFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    {
        // Makes a valid SQLite database that is no history; the block closes it before the reader
        // opens the same path.
        RawConnection raw(path);
        QVERIFY(raw.exec(QStringLiteral("CREATE TABLE other (x)")));
    }
    HistoryReader reader(path);
    QVERIFY(!reader.isOpen());
    QCOMPARE(reader.error(), HistoryOpenError::NotHistory);
    // Calls on a reader that did not open fail quietly: an empty list, false, or false with a
    // message.
    QVERIFY(reader.listRuns().isEmpty());
    HistoryRun run;
    QVERIFY(!reader.loadRun(1, &run));
    QString error;
    QVERIFY(!reader.deleteRuns({1}, &error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestHistoryReader)
#include "tst_historyreader.moc"
