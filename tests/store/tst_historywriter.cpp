// The writer thread: what a run leaves in the file, that it commits on its
// own, callers on many threads, resuming, dead programs' runs, and how it
// stops when the disk fills or it cannot keep up.

#include "historydatabase.h"
#include "historyfixture.h"
#include "historyreader.h"
#include "historyschema.h"
#include "historywriter.h"
#include "runowner.h"
#include "diskfaults.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <memory>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>


// The writer signals from its own thread; a QSignalSpy would record there
// while the test reads here. This records in the test's thread instead.
template <typename Sender, typename... Args>
std::shared_ptr<QList<QList<QVariant>>> queuedSpy(Sender *sender, void (Sender::*signal)(Args...),
                                                  QObject *context)
{
    // Both the connection and the caller hold this list, so it lives as long as either needs it. A
    // call still queued when a test returns then appends to a live list and not to a dead local.
    auto seen = std::make_shared<QList<QList<QVariant>>>();
    // The test object is the context, so each call is posted to the thread it lives in. Nothing is
    // recorded until that thread handles events: a test must go through a QTRY macro,
    // processEvents or sendPostedEvents before it reads a count.
    QObject::connect(
        sender, signal, context,
        [seen](Args... args) {
            // One entry per emission, holding one QVariant per signal argument, so at(0).at(1) is
            // the second argument of the first emission. The decay strips references and const, so
            // the variant keeps a value of its own.
            seen->append(QList<QVariant>{QVariant::fromValue(std::decay_t<Args>(args))...});
        },
        Qt::QueuedConnection);
    return seen;
}

namespace {

// An upper bound in milliseconds for flush() calls that are meant to succeed, large enough for a
// slow machine. Calls that are meant to fail pass 1000 instead.
constexpr int kFlushMs = 20000;

// Reads a whole run through the cursor in pieces and joins them in the order the cursor gives.
// Callers compare by index, so they rely on that order matching the word numbers.
QVector<HistoryStoredWord> allWords(const HistoryReader &reader, qint64 runId)
{
    QVector<HistoryStoredWord> words;
    QVector<HistoryStoredWord> chunk;
    HistoryWordCursor cursor = reader.words(runId);
    // The same chunk is handed in every time and added whole, so each call has to replace its
    // content. If it appended, the sizes compared in the tests would come out too large.
    while (cursor.next(&chunk, 1000))
        words += chunk;
    return words;
}

// Looks at the status through a connection of its own, opened for this one query, so it sees what
// is committed in the file and not what a writer still has in hand.
QString statusOf(const QString &path, qint64 runId)
{
    RawConnection raw(path);
    return raw.value(QStringLiteral("SELECT status FROM runs WHERE id = ?"), {runId}).toString();
}

} // namespace

// Each test works on a database in its own temporary directory or mount, so none depends on what
// another left behind or on the order they run in.
class TestHistoryWriter : public QObject
{
    Q_OBJECT

private slots:
    void writesARun();
    void commitsWithoutBeingAsked();
    void keepsEmptyWords();
    void takesWordsFromManyThreads();
    void resumesAStoppedRun();
    void refusesToResume_data();
    void refusesToResume();
    void marksRunsOfDeadProgramsInterrupted();
    void closesItsOpenRunsWhenDestroyed();
    void closesWhileAnotherProgramHoldsTheFile();
    void stopsWhenTheDiskIsFull();
    void stopsWhenItCannotKeepUp();
    void stopsOnANewerSchema();
};

// The full round trip: one run goes in through every kind of record, then comes back through a
// separate reader and is compared field by field.
void TestHistoryWriter::writesARun()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    HistoryWriter writer(path);
    auto stored = queuedSpy(&writer, &HistoryWriter::runStored, this);
    auto closed = queuedSpy(&writer, &HistoryWriter::runClosed, this);
    auto failed = queuedSpy(&writer, &HistoryWriter::failed, this);
    writer.start();

    // Taken before startRun, so it is a lower bound for the start time stored with the run.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QStringList seeds{QStringLiteral("手机"), QStringLiteral("耳机")};
    const HistoryRunStart start = sampleRunStart(seeds);
    // The ticket names the run at once, before its row exists. Records can be queued against it
    // right away, while the row id is known only after the writer has stored the run.
    const HistoryTicket ticket = writer.startRun(start);
    const QVector<HistoryWord> words = sampleWords(seeds, 20);
    writer.addWords(ticket, words);
    writer.markAnswered(ticket, 0, 0);
    writer.markAnswered(ticket, 0, 3);
    writer.markAnswered(ticket, 2, 1);
    writer.markAnswered(ticket, 2, 1); // twice is once
    writer.setLayer(ticket, 2);
    writer.setLayer(ticket, 3);
    writer.setLayer(ticket, 2); // never goes back
    writer.setTotals(ticket, 40, 3);
    writer.endRun(ticket, HistoryRunStatus::Finished);
    // flush() covers the writer's side only. The signals it caused are still posted events in this
    // thread, so they are delivered next; without that, a failure count of 0 would prove nothing.
    QVERIFY(writer.flush(kFlushMs));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(failed->count(), 0);

    QTRY_COMPARE(stored->count(), 1);
    QCOMPARE(stored->at(0).at(0).toLongLong(), ticket);
    // The signal carries the ticket first and the row id second. The id must be above 0, because
    // runId() answers 0 for a ticket that has no run.
    const qint64 runId = stored->at(0).at(1).toLongLong();
    QVERIFY(runId > 0);
    QCOMPARE(writer.runId(ticket), runId);
    QTRY_COMPARE(closed->count(), 1);
    QCOMPARE(closed->at(0).at(1).toLongLong(), qint64(words.size()));
    // The third argument counts texts not seen in earlier runs. The file was empty before, so it
    // equals the word count.
    QCOMPARE(closed->at(0).at(2).toLongLong(), qint64(words.size())); // the first run: all new

    // The reader opens the file while the writer is still alive, so this also covers the two
    // having it open together.
    HistoryReader reader(path);
    QVERIFY(reader.isOpen());
    const QVector<HistoryRunSummary> list = reader.listRuns();
    QCOMPARE(list.size(), 1);
    const HistoryRunSummary &run = list.constFirst();
    QCOMPARE(run.id, runId);
    QCOMPARE(run.status, HistoryRunStatus::Finished);
    QCOMPARE(run.words, qint64(words.size()));
    QCOMPARE(run.newWords, qint64(words.size()));
    QCOMPARE(run.requests, qint64(40));
    QCOMPARE(run.failures, qint64(3));
    // The layers set were 2, 3 and 2 again, so the highest one stays.
    QCOMPARE(run.currentLayer, 3);
    QCOMPARE(run.seedCount, 2);
    QCOMPARE(run.seedPreview, seeds);
    QVERIFY(run.startedMs >= before && run.endedMs >= run.startedMs);
    QCOMPARE(run.durationMs, run.endedMs - run.startedMs);

    HistoryRun full;
    QVERIFY(reader.loadRun(runId, &full));
    QCOMPARE(full.seeds, seeds);
    QVERIFY(full.settings == start.settings);

    const QVector<HistoryStoredWord> read = allWords(reader, runId);
    QCOMPARE(read.size(), words.size());
    // Words are matched by position, which holds because the cursor returns them in the order of
    // their numbers.
    for (int i = 0; i < words.size(); ++i) {
        const HistoryWord &given = words.at(i);
        const HistoryStoredWord &got = read.at(i);
        QCOMPARE(got.id, given.id);
        QCOMPARE(got.text, given.text);
        QCOMPARE(got.layer, given.layer);
        QCOMPARE(got.parent, given.parent);
        QCOMPARE(got.root, given.root);
        // The parent number is used as an index into the given words, which works because
        // sampleWords numbers them by position. A word with no parent must read back with an empty
        // parent text, and the root follows the same rule.
        QCOMPARE(got.parentText, given.parent == HistoryWord::kNone ? QString() : words.at(int(given.parent)).text);
        QCOMPARE(got.rootText, given.root == HistoryWord::kNone ? QString() : words.at(int(given.root)).text);
        QVERIFY(got.foundMs >= run.startedMs && got.foundMs <= run.endedMs);
    }
    // Source s sets bit s. Word 0 was marked for sources 0 and 3, which gives 1 + 8 = 9; word 2
    // was marked twice for source 1 and still has the single bit 2.
    QCOMPARE(read.at(0).answered, quint64(0b1001));
    QCOMPARE(read.at(2).answered, quint64(0b10));
    // Word 1 was never marked, so marks on its neighbours must not spill over to it.
    QCOMPARE(read.at(1).answered, quint64(0));
}

void TestHistoryWriter::commitsWithoutBeingAsked()
{
    // No flush, no end of run: the words must show up in the file for a
    // second connection all the same, within the writer's commit interval
    // (the generous time-out only keeps a loaded machine from failing it).
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    HistoryWriter writer(path);
    writer.start();
    const HistoryTicket ticket = writer.startRun(sampleRunStart({QStringLiteral("a")}));
    // One seed and 99 more words make the 100 that are counted below.
    writer.addWords(ticket, sampleWords({QStringLiteral("a")}, 99));

    RawConnection raw(path);
    // This polls because the writer thread may not even have created the tables when the first
    // query runs.
    QTRY_COMPARE_WITH_TIMEOUT(raw.value(QStringLiteral("SELECT count(*) FROM words")).toInt(), 100, 5000);
    // Checked without waiting: once the words are visible, the counter in the run's row must
    // already agree. That holds only if both are committed in the same transaction.
    QCOMPARE(raw.value(QStringLiteral("SELECT words FROM runs")).toInt(), 100);
    QCOMPARE(raw.value(QStringLiteral("SELECT status FROM runs")).toString(), QStringLiteral("running"));

    // A second batch later on is committed the same way.
    QVector<HistoryWord> more = sampleWords({QStringLiteral("a")}, 150).mid(100);
    // sampleWords gives 151 words here and the first 100 are cut off, so the numbers 100 to 150 go
    // in and none repeats a stored one. The total becomes 100 + 51 = 151.
    writer.addWords(ticket, more);
    QTRY_COMPARE_WITH_TIMEOUT(raw.value(QStringLiteral("SELECT count(*) FROM words")).toInt(), 151, 5000);
}

void TestHistoryWriter::keepsEmptyWords()
{
    // An empty seed pane gives one empty seed: a word like any other, and
    // a run may have no seeds at all.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    HistoryWriter writer(path);
    auto failed = queuedSpy(&writer, &HistoryWriter::failed, this);
    writer.start();
    // One seed with an empty text, which must stay different from the run below that has no seeds
    // at all.
    const HistoryTicket empty = writer.startRun(sampleRunStart({QString()}));
    // The empty seed plus two more words, so three are stored.
    writer.addWords(empty, sampleWords({QString()}, 2));
    writer.endRun(empty, HistoryRunStatus::Finished);
    const HistoryTicket none = writer.startRun(HistoryRunStart());
    writer.endRun(none, HistoryRunStatus::Stopped);
    QVERIFY(writer.flush(kFlushMs));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(failed->count(), 0);

    HistoryReader reader(path);
    const QVector<HistoryRunSummary> runs = reader.listRuns();
    QCOMPARE(runs.size(), 2);
    // The list has the newest run first: index 0 is the run without seeds, index 1 the one started
    // before it.
    QCOMPARE(runs.at(0).seedCount, 0);
    QVERIFY(runs.at(0).seedPreview.isEmpty());
    QCOMPARE(runs.at(1).seedCount, 1);
    // A list holding one empty string, not an empty list. Storing the seeds as joined text would
    // lose exactly this difference.
    QCOMPARE(runs.at(1).seedPreview, QStringList{QString()});
    QCOMPARE(runs.at(1).words, qint64(3));
    HistoryRun run;
    QVERIFY(reader.loadRun(writer.runId(empty), &run));
    QCOMPARE(run.seeds, QStringList{QString()});
    const QVector<HistoryStoredWord> words = allWords(reader, writer.runId(empty));
    QCOMPARE(words.size(), 3);
    QVERIFY(words.at(0).text.isEmpty());
    QCOMPARE(words.at(1).text, QStringLiteral("词0"));
    QVERIFY(words.at(1).rootText.isEmpty());
    // The number has to be checked too: a word without a root also reads back with an empty root
    // text, so the text alone cannot tell root 0 from no root.
    QCOMPARE(words.at(1).root, 0u);
}

void TestHistoryWriter::takesWordsFromManyThreads()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    HistoryWriter writer(path);
    writer.start();
    // The run is started before any thread exists, so all of them share one ticket and no word can
    // come ahead of its run.
    const HistoryTicket ticket = writer.startRun(sampleRunStart({QStringLiteral("s")}));
    constexpr int kThreads = 8;
    constexpr int kEach = 4000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop goes on changing it; the writer is shared
        // by reference. There are no QTest checks inside the threads, so everything is judged
        // afterwards in the test's own thread.
        threads.emplace_back([&writer, ticket, t] {
            for (int i = 0; i < kEach; ++i) {
                HistoryWord word;
                // Each thread has its own range of 4000 numbers, so none collide. Thread 3 at step
                // 5 gives 3 * 4000 + 5 = 12005, and the check below gets 3 and 5 back by division
                // and remainder.
                word.id = quint32(t * kEach + i);
                word.layer = 2;
                word.text = QStringLiteral("t%1-%2").arg(t).arg(i);
                // The word must be queued before its marks. Other threads' records may come in
                // between, but the order within one thread has to be kept for the marks to find
                // their word.
                writer.addWord(ticket, word);
                // Each thread answers for its own source after the word.
                writer.markAnswered(ticket, word.id, t);
                if (i % 2 == 0)
                    writer.markAnswered(ticket, word.id, 10 + t);
            }
        });
    }
    // All threads must be done before the run is ended, otherwise some words could be queued
    // behind the end record.
    for (std::thread &thread : threads)
        thread.join();
    writer.endRun(ticket, HistoryRunStatus::Finished);
    QVERIFY(writer.flush(kFlushMs));

    HistoryReader reader(path);
    const qint64 runId = writer.runId(ticket);
    const QVector<HistoryStoredWord> words = allWords(reader, runId);
    QCOMPARE(words.size(), kThreads * kEach);
    for (const HistoryStoredWord &word : words) {
        const int t = int(word.id) / kEach;
        const int i = int(word.id) % kEach;
        QCOMPARE(word.text, QStringLiteral("t%1-%2").arg(t).arg(i));
        // Thread 3 at step 6 marks sources 3 and 13, so the mask is 8 + 8192 = 8200. At an odd
        // step only the thread's own bit is set.
        const quint64 expected = (quint64(1) << t) | (i % 2 == 0 ? quint64(1) << (10 + t) : 0);
        QCOMPARE(word.answered, expected);
    }
    QCOMPARE(reader.listRuns().constFirst().words, qint64(kThreads * kEach));
}

void TestHistoryWriter::resumesAStoppedRun()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    const QStringList seeds{QStringLiteral("键盘")};
    const QVector<HistoryWord> words = sampleWords(seeds, 30);
    qint64 runId = 0;
    {
        // The first session sits in its own scope, so its writer is destroyed and has let go of
        // the file before the second one opens it.
        HistoryWriter writer(path);
        writer.start();
        const HistoryTicket ticket = writer.startRun(sampleRunStart(seeds));
        // Words 0 to 10 of the 31, so the next free number is 11 and the second session continues
        // there.
        writer.addWords(ticket, words.mid(0, 11));
        writer.markAnswered(ticket, 0, 1);
        writer.endRun(ticket, HistoryRunStatus::Stopped);
        QVERIFY(writer.flush(kFlushMs));
        runId = writer.runId(ticket);
    }
    QCOMPARE(statusOf(path, runId), QStringLiteral("stopped"));

    // This reader stays open through the whole second session, so the later calls also show that
    // it picks up what was committed after it was opened.
    HistoryReader reader(path);
    QCOMPARE(reader.latestResumableRun(), runId);
    // With true the stopped run is not offered, and 0 stands for no run.
    QCOMPARE(reader.latestResumableRun(true), qint64(0));
    QCOMPARE(reader.nextWordId(runId), 11u);

    HistoryWriter writer(path);
    auto stored = queuedSpy(&writer, &HistoryWriter::runStored, this);
    auto refused = queuedSpy(&writer, &HistoryWriter::runRefused, this);
    writer.start();
    const HistoryTicket ticket = writer.resumeRun(runId);
    // The other 20 words, numbered 11 to 30. Their parents may lie in the first session, which the
    // parent text of the last word is checked for below.
    writer.addWords(ticket, words.mid(11));
    writer.markAnswered(ticket, 0, 0); // joins the mask of the first session
    QVERIFY(writer.flush(kFlushMs));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(refused->count(), 0);
    QTRY_COMPARE(stored->count(), 1);
    QCOMPARE(stored->at(0).at(1).toLongLong(), runId);
    // Resuming puts the stored status back to running before the run is ended a second time.
    QCOMPARE(statusOf(path, runId), QStringLiteral("running"));
    writer.endRun(ticket, HistoryRunStatus::Finished);
    QVERIFY(writer.flush(kFlushMs));

    const QVector<HistoryRunSummary> list = reader.listRuns();
    // Still a single run: resuming continues the old row and does not add another.
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.constFirst().status, HistoryRunStatus::Finished);
    QCOMPARE(list.constFirst().words, qint64(words.size()));
    const QVector<HistoryStoredWord> read = allWords(reader, runId);
    QCOMPARE(read.size(), words.size());
    QCOMPARE(read.constLast().text, words.constLast().text);
    QCOMPARE(read.constLast().parentText, words.at(int(words.constLast().parent)).text);
    // Bit 1 comes from the first session and bit 0 from the second, so the mask is 2 + 1 = 3.
    // Overwriting instead of joining would leave 1.
    QCOMPARE(read.constFirst().answered, quint64(0b11));
}

void TestHistoryWriter::refusesToResume_data()
{
    // The test looks only at whether this text is empty. Any other value takes the branch that
    // writes a finished run first, whatever the text says.
    QTest::addColumn<QString>("status");
    QTest::newRow("finished") << QStringLiteral("finished");
    QTest::newRow("missing") << QString();
}

void TestHistoryWriter::refusesToResume()
{
    QFETCH(QString, status);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    HistoryWriter writer(path);
    auto refused = queuedSpy(&writer, &HistoryWriter::runRefused, this);
    auto failed = queuedSpy(&writer, &HistoryWriter::failed, this);
    writer.start();
    // The file has no runs yet, so no row can have this number. The finished case replaces it with
    // the id of a real run.
    qint64 runId = 77;
    if (!status.isEmpty()) {
        const HistoryTicket first = writer.startRun(sampleRunStart({QStringLiteral("x")}));
        writer.addWords(first, sampleWords({QStringLiteral("x")}, 3));
        writer.endRun(first, HistoryRunStatus::Finished);
        QVERIFY(writer.flush(kFlushMs));
        runId = writer.runId(first);
    }
    const HistoryTicket ticket = writer.resumeRun(runId);
    // Queued before the caller can know about the refusal, as happens in real use. The writer has
    // to drop these words without treating them as an error, so the flush after them still
    // succeeds.
    writer.addWords(ticket, sampleWords({QStringLiteral("y")}, 3));
    QVERIFY(writer.flush(kFlushMs));
    QTRY_COMPARE(refused->count(), 1);
    QCOMPARE(refused->at(0).at(0).toLongLong(), ticket);
    // The second argument is the reason as text, and it has to name the run that was asked for.
    QVERIFY(refused->at(0).at(1).toString().contains(QString::number(runId)));
    QCOMPARE(writer.runId(ticket), qint64(0));
    // Its words went nowhere, and the writer goes on.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(failed->count(), 0);
    RawConnection raw(path);
    // In the finished case the first run's seed and three words make 4; in the missing case
    // nothing was ever stored.
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM words")).toInt(), status.isEmpty() ? 0 : 4);
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM words WHERE text LIKE 'y%'")).toInt(), 0);
}

void TestHistoryWriter::marksRunsOfDeadProgramsInterrupted()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    const QString deadToken = QStringLiteral("0123456789abcdef0123456789abcdef");

    // A live writer of "another program" with a run going on.
    HistoryWriter live(path);
    live.start();
    const HistoryTicket liveTicket = live.startRun(sampleRunStart({QStringLiteral("live")}));
    live.addWords(liveTicket, sampleWords({QStringLiteral("live")}, 5));
    // Flushed so that the live run has its row and id before the second writer looks for abandoned
    // runs.
    QVERIFY(live.flush(kFlushMs));
    const qint64 liveRun = live.runId(liveTicket);

    // A run whose program died: its lock file is left, but nobody holds it.
    {
        RawConnection raw(path);
        // The row is written by hand and leaves out new_words, so the value checked further down
        // has to come from the writer that marks the run.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO runs(id, started, updated, status, owner, seed_count, seed_preview, seeds, settings)"
            " VALUES (50, 1000, 2000, 'running', ?, 1, 'dead', '[\"dead\"]', '{}')"),
            {deadToken}));
        // The word's row id is built from the run id and the word's number in the run, here run 50
        // and word 0. The word gets no text_keys entry, so that is left for the marking to add.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO words(id, text, layer, found, text_hash) VALUES (?, 'dead', 1, 0, ?)"),
            {historyWordRowId(50, 0), historyTextHash(QStringLiteral("dead"))}));
        // One without a lock file at all, and one without an owner.
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO runs(id, started, updated, status, owner, seed_count, seed_preview, seeds, settings)"
            " VALUES (51, 1000, 2000, 'running', 'ffffffffffffffffffffffffffffffff', 0, '', '[]', '{}')")));
        QVERIFY(raw.exec(QStringLiteral(
            "INSERT INTO runs(id, started, updated, status, owner, seed_count, seed_preview, seeds, settings)"
            " VALUES (52, 1000, 2000, 'running', NULL, 0, '', '[]', '{}')")));
    }
    // An empty file at the place of the dead program's lock file, with no process holding it. It
    // must exist before the next writer starts, since that writer does the search.
    QVERIFY(writeBytes(runOwnerFilePath(path, deadToken), QByteArray()));

    HistoryWriter writer(path);
    auto marked = queuedSpy(&writer, &HistoryWriter::abandonedRunsMarked, this);
    writer.start();
    QTRY_COMPARE_WITH_TIMEOUT(marked->count(), 1, 10000);
    // All three hand-made runs are reported in one signal and in the order of their ids. The live
    // run is missing from the list, because its owner still exists.
    QCOMPARE(marked->at(0).at(0).value<QList<qint64>>(), (QList<qint64>{50, 51, 52}));
    QCOMPARE(statusOf(path, 50), QStringLiteral("interrupted"));
    QCOMPARE(statusOf(path, liveRun), QStringLiteral("running"));
    // The leftover lock file is cleared away with the run it belonged to.
    QVERIFY(!QFileInfo::exists(runOwnerFilePath(path, deadToken)));
    RawConnection raw(path);
    // Marking also closes the books of the run: its one text had not been seen before, so it
    // counts as new and gets its key row.
    QCOMPARE(raw.value(QStringLiteral("SELECT new_words FROM runs WHERE id = 50")).toInt(), 1);
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM text_keys WHERE word = ?"),
                       {historyWordRowId(50, 0)}).toInt(),
             1);
    // A run that has been closed belongs to nobody, so its owner is cleared.
    QVERIFY(raw.value(QStringLiteral("SELECT owner FROM runs WHERE id = 50")).isNull());

    // The live one ends as its program says.
    live.endRun(liveTicket, HistoryRunStatus::Stopped);
    QVERIFY(live.flush(kFlushMs));
    QCOMPARE(statusOf(path, liveRun), QStringLiteral("stopped"));
}

void TestHistoryWriter::closesItsOpenRunsWhenDestroyed()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    qint64 runId = 0;
    QString ownerFile;
    {
        HistoryWriter writer(path);
        writer.start();
        const HistoryTicket ticket = writer.startRun(sampleRunStart({QStringLiteral("q")}));
        // Without this flush there might be no row yet, and so no id and no owner to read below.
        QVERIFY(writer.flush(kFlushMs));
        runId = writer.runId(ticket);
        RawConnection raw(path);
        // The owner column holds the token from which the lock file's path is made. The path is
        // kept outside the scope to check that the file goes away with the writer.
        ownerFile = runOwnerFilePath(path, raw.value(QStringLiteral("SELECT owner FROM runs")).toString());
        QVERIFY(QFileInfo::exists(ownerFile));
        // Handed over but not flushed: the destructor still writes them.
        writer.addWords(ticket, sampleWords({QStringLiteral("q")}, 500));
    }
    // No endRun was sent, so the destructor closes the run as interrupted and not as stopped or
    // finished.
    QCOMPARE(statusOf(path, runId), QStringLiteral("interrupted"));
    RawConnection raw(path);
    // The seed and 500 more words, all handed over after the last flush. The count of new words
    // has to match, so closing settles that as well.
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM words")).toInt(), 501);
    QCOMPARE(raw.value(QStringLiteral("SELECT new_words FROM runs")).toInt(), 501);
    QVERIFY(!QFileInfo::exists(ownerFile));
}

void TestHistoryWriter::closesWhileAnotherProgramHoldsTheFile()
{
    // Closing must end even when the file stays locked: what cannot be
    // written is given up, what was committed stays.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    // Declared outside the inner scope so that its lock outlasts the writer, whose destructor has
    // to run while the file is held.
    RawConnection other(path);
    {
        HistoryWriter::Limits limits;
        // Shortens the wait for a locked file to 100 ms, so the destructor gives up quickly.
        limits.busyTimeoutMs = 100;
        HistoryWriter writer(path, limits);
        auto failed = queuedSpy(&writer, &HistoryWriter::failed, this);
        writer.start();
        const HistoryTicket ticket = writer.startRun(sampleRunStart({QStringLiteral("b")}));
        writer.addWords(ticket, sampleWords({QStringLiteral("b")}, 4));
        QVERIFY(writer.flush(kFlushMs));
        // BEGIN IMMEDIATE takes SQLite's write lock at once. From here until the ROLLBACK no other
        // connection can write.
        QVERIFY(other.exec(QStringLiteral("BEGIN IMMEDIATE")));
        // Words 5 to 40, which do not overlap the five already committed. If one of them got
        // through, the last count would be above 5.
        writer.addWords(ticket, sampleWords({QStringLiteral("b")}, 40).mid(5));
    }
    QVERIFY(other.exec(QStringLiteral("ROLLBACK")));
    QCOMPARE(other.value(QStringLiteral("SELECT count(*) FROM words")).toInt(), 5);
}

void TestHistoryWriter::stopsWhenTheDiskIsFull()
{
    // A file system of 1 MiB, so the disk really runs full without touching the machine's own.
    // Where it cannot be mounted the test is skipped, not failed.
    ScratchMount disk(1 << 20);
    if (!disk.isMounted())
        QSKIP(qPrintable(QStringLiteral("no tmpfs here: ") + disk.why()));
    const QString path = disk.path() + QStringLiteral("/h.sqlite");
    HistoryWriter writer(path);
    auto failed = queuedSpy(&writer, &HistoryWriter::failed, this);
    writer.start();
    const QStringList seeds{QStringLiteral("满")};
    const HistoryTicket ticket = writer.startRun(sampleRunStart(seeds));
    const QVector<HistoryWord> first = sampleWords(seeds, 499);
    writer.addWords(ticket, first);
    QVERIFY(writer.flush(kFlushMs)); // these 500 are committed

    // Long words until the 1 MiB are gone; bounded, in case they never are.
    const QString padding(24, QChar(0x5b57));
    // Continues after the numbers 0 to 499. The padding alone is 24 * 3 = 72 bytes in UTF-8, so
    // fewer than 15000 such words add up to 1 MiB.
    quint32 next = 500;
    QElapsedTimer clock;
    clock.start();
    // Ends at the first failure seen, or after 2000000 words or 60 seconds.
    while (failed->isEmpty() && next < 2000000 && clock.elapsed() < 60000) {
        HistoryWord word;
        word.id = next;
        word.parent = 0;
        word.root = 0;
        word.layer = 2;
        word.text = padding + QString::number(next);
        writer.addWord(ticket, word);
        ++next;
        // The failure is delivered as a posted event, so the loop can notice it only if it handles
        // events now and then. Doing so for every word would slow the filling down.
        if (next % 5000 == 0)
            QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(failed->count(), 1, 20000);
    QVERIFY(!writer.isWriting());
    // The message is shown to the user, so it has to give the cause, that the disk is full, and
    // the signal carries the same text.
    QVERIFY2(writer.failure().contains(QStringLiteral("磁盘已满")), qPrintable(writer.failure()));
    QCOMPARE(failed->at(0).at(0).toString(), writer.failure());

    // From now on records are turned away at once, and said so only once.
    for (int i = 0; i < 1000; ++i)
        writer.addWords(ticket, first);
    writer.endRun(ticket, HistoryRunStatus::Finished);
    // After a failure flush() answers false, since the records before it were not written.
    QVERIFY(!writer.flush(1000));
    QCoreApplication::processEvents();
    QTRY_COMPARE(failed->count(), 1);

    // What was committed is all there and the file is sound.
    HistoryReader reader(path);
    QVERIFY2(reader.isOpen(), qPrintable(reader.errorText()));
    const qint64 runId = writer.runId(ticket);
    QVERIFY(runId > 0);
    const QVector<HistoryStoredWord> words = allWords(reader, runId);
    // At least the 500 flushed words. Some of the long ones may also have been committed before
    // the space ran out, so the exact number is open.
    QVERIFY(words.size() >= first.size());
    for (int i = 0; i < first.size(); ++i)
        QCOMPARE(words.at(i).text, first.at(i).text);
    RawConnection raw(path);
    // SQLite answers with the single row "ok" when it finds no damage in the file.
    QCOMPARE(raw.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

void TestHistoryWriter::stopsWhenItCannotKeepUp()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    HistoryWriter::Limits limits;
    // A queue of 16 records and waits of 50 ms, so that falling behind takes moments and not
    // minutes.
    limits.queueRecords = 16;
    limits.fullWaitMs = 50;
    limits.busyTimeoutMs = 50;
    HistoryWriter writer(path, limits);
    auto failed = queuedSpy(&writer, &HistoryWriter::failed, this);
    writer.start();
    const HistoryTicket ticket = writer.startRun(sampleRunStart({QStringLiteral("k")}));
    writer.addWords(ticket, sampleWords({QStringLiteral("k")}, 2));
    QVERIFY(writer.flush(kFlushMs));

    // Another program holds the write lock, so nothing can be written.
    RawConnection other(path);
    QVERIFY(other.exec(QStringLiteral("BEGIN IMMEDIATE")));
    const QVector<HistoryWord> words = sampleWords({QStringLiteral("k")}, 200);
    // Words 0 to 2 are stored already, so this offers 3 to 200: 198 records for a queue of 16,
    // while the lock keeps the writer from emptying it into the file.
    for (int i = 3; i < words.size() && failed->isEmpty(); ++i)
        writer.addWord(ticket, words.at(i));
    QTRY_COMPARE_WITH_TIMEOUT(failed->count(), 1, 10000);
    // The reason must be that the writer cannot keep up, not some other error caused by the lock.
    QVERIFY2(writer.failure().contains(QStringLiteral("跟不上")), qPrintable(writer.failure()));
    QVERIFY(other.exec(QStringLiteral("ROLLBACK")));

    // The words committed before are kept; nothing after the stop is written.
    writer.addWords(ticket, words);
    QVERIFY(!writer.flush(1000));
    RawConnection raw(path);
    // The seed and two words from before the lock. The lock is gone by now, so a writer that had
    // carried on would push the count higher.
    QTRY_COMPARE_WITH_TIMEOUT(raw.value(QStringLiteral("SELECT count(*) FROM words")).toInt(), 3, 5000);
    QTRY_COMPARE(failed->count(), 1);
}

void TestHistoryWriter::stopsOnANewerSchema()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    {
        // Opening creates the file with the current schema; the scope closes it again before its
        // version is changed by hand.
        HistoryDatabase db;
        QVERIFY(db.open(path));
    }
    {
        RawConnection raw(path);
        // The number has to stay above the version the program itself writes. Once the schema
        // reaches 3, this test needs a higher one here and in its last check.
        QVERIFY(raw.exec(QStringLiteral("UPDATE meta SET value = 3 WHERE key = 'schema_version'")));
    }
    HistoryWriter writer(path);
    auto failed = queuedSpy(&writer, &HistoryWriter::failed, this);
    writer.start();
    // The ticket is handed out although the writer may not have opened the file yet, so the caller
    // learns of the failure through the signal.
    const HistoryTicket ticket = writer.startRun(sampleRunStart({QStringLiteral("n")}));
    writer.addWords(ticket, sampleWords({QStringLiteral("n")}, 10));
    QTRY_COMPARE_WITH_TIMEOUT(failed->count(), 1, 10000);
    QVERIFY2(writer.failure().contains(QStringLiteral("较新")), qPrintable(writer.failure()));
    QVERIFY(!writer.flush(1000));
    RawConnection raw(path);
    // The file is left as it was found: no run was added and the version was not set back.
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM runs")).toInt(), 0);
    QCOMPARE(raw.value(QStringLiteral("SELECT value FROM meta WHERE key = 'schema_version'")).toInt(), 3);
}

QTEST_MAIN_WITH_PRIVATE_MOUNTS(TestHistoryWriter)
#include "tst_historywriter.moc"
