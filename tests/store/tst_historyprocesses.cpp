// Two programs on one history file at once: each writes its own run, reads
// the other's, and a run is marked interrupted only once its program is dead.

#include "historyfixture.h"
#include "historyreader.h"
#include "historywriter.h"
#include "runowner.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// Upper limit for one flush in milliseconds, not a delay.
constexpr int kFlushMs = 30000;

// Opens its own connection on each call, so it tells what the file holds and not what a writer or
// reader object remembers.
QString statusOf(const QString &path, qint64 runId)
{
    RawConnection raw(path);
    return raw.value(QStringLiteral("SELECT status FROM runs WHERE id = ?"), {runId}).toString();
}

} // namespace

class TestHistoryProcesses : public QObject
{
    Q_OBJECT

private slots:
    void writesWhileAnotherProgramWrites();
    void marksAKilledProgramsRunInterrupted();
};

void TestHistoryProcesses::writesWhileAnotherProgramWrites()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    HistoryWriter writer(path);
    QSignalSpy failed(&writer, &HistoryWriter::failed);
    writer.start();
    const QStringList seeds{QStringLiteral("here")};
    const HistoryTicket ticket = writer.startRun(sampleRunStart(seeds));
    QVERIFY(writer.flush(kFlushMs));
    // Asked for only after the flush has succeeded, when the start of the run has been dealt with.
    const qint64 ours = writer.runId(ticket);

    // This program keeps writing the whole time the other one runs.
    const QVector<HistoryWord> words = sampleWords(seeds, 200000);
    std::atomic<bool> stop{false};
    // Raised after addWord returns, so once the thread is joined it is the exact number of words
    // handed over, wherever the loop stopped.
    std::atomic<int> handed{0};
    std::thread producer([&] {
        for (int i = 0; i < words.size() && !stop.load(); ++i) {
            writer.addWord(ticket, words.at(i));
            handed.store(i + 1);
            // Pauses at i = 0, 100, 200 and so on, so going through some 200000 words takes at
            // least two seconds.
            if (i % 100 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    QProcess peer;
    peer.start(QStringLiteral(HISTORY_PEER), {QStringLiteral("write"), path, QStringLiteral("20000")});
    // The result is kept and checked after the join: a failing QVERIFY returns from the function,
    // and destroying a thread that is still joinable ends the whole program.
    const bool finished = peer.waitForFinished(120000);
    stop.store(true);
    producer.join();
    QVERIFY2(finished, "the other program did not finish");
    const QString output = QString::fromUtf8(peer.readAllStandardOutput()).trimmed();
    QCOMPARE(peer.exitCode(), 0);

    // The peer prints one line of six fields; the ones at 1, 3 and 5 are its run id, its word
    // count and the number of runs it sees.
    const QStringList parts = output.split(QLatin1Char(' '));
    QCOMPARE(parts.size(), 6);
    const qint64 theirs = parts.at(1).toLongLong();
    QCOMPARE(parts.at(3).toLongLong(), qint64(20001));
    QVERIFY2(parts.at(5).toInt() == 2, qPrintable(output)); // it sees this program's run

    // Its writer found this run alive and left it alone.
    QVERIFY(writer.flush(kFlushMs));
    // Must be checked before endRun below, which changes this status.
    QCOMPARE(statusOf(path, ours), QStringLiteral("running"));
    QCOMPARE(statusOf(path, theirs), QStringLiteral("finished"));
    writer.endRun(ticket, HistoryRunStatus::Finished);
    QVERIFY(writer.flush(kFlushMs));
    QCOMPARE(failed.count(), 0);

    HistoryReader reader(path);
    const QVector<HistoryRunSummary> runs = reader.listRuns();
    QCOMPARE(runs.size(), 2);
    // The producer is joined and the queue flushed, so the count must match to the word.
    for (const HistoryRunSummary &run : runs)
        QCOMPARE(run.words, run.id == ours ? qint64(handed.load()) : qint64(20001));
    RawConnection raw(path);
    QCOMPARE(raw.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
}

void TestHistoryProcesses::marksAKilledProgramsRunInterrupted()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.sqlite"));
    QProcess peer;
    peer.start(QStringLiteral(HISTORY_PEER), {QStringLiteral("hold"), path, QStringLiteral("3000")});
    QVERIFY(peer.waitForStarted(10000));
    // Also stops waiting when the peer exits, so an early death fails at the next check and not
    // after a minute. The macro keeps the event loop turning meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(peer.canReadLine() || peer.state() == QProcess::NotRunning, 60000);
    const QString line = QString::fromUtf8(peer.readLine()).trimmed();
    QVERIFY2(line.startsWith(QLatin1String("ready ")), qPrintable(line));
    // Skips the six characters of "ready "; text that is no number gives 0, which the next check
    // turns down.
    const qint64 runId = line.mid(6).toLongLong();
    QVERIFY(runId > 0);

    HistoryReader reader(path);
    QVERIFY(reader.isOpen());
    // Alive: not touched, not deletable.
    QVERIFY(reader.markAbandonedRuns().isEmpty());
    QCOMPARE(statusOf(path, runId), QStringLiteral("running"));
    QString error;
    QVERIFY(!reader.deleteRuns({runId}, &error));
    RawConnection raw(path);
    // Read while the peer lives, as the same owner file is looked for again after the kill.
    const QString owner = raw.value(QStringLiteral("SELECT owner FROM runs WHERE id = ?"), {runId}).toString();
    QVERIFY(QFileInfo::exists(runOwnerFilePath(path, owner)));

    peer.kill(); // SIGKILL: no chance to close anything
    QVERIFY(peer.waitForFinished(10000));
    QCOMPARE(reader.markAbandonedRuns(), QList<qint64>{runId});
    QCOMPARE(statusOf(path, runId), QStringLiteral("interrupted"));
    // One word more than the 3000 asked for. No earlier run exists in this file, so the marking
    // counts each word as new.
    QCOMPARE(reader.listRuns().constFirst().words, qint64(3001));
    QCOMPARE(reader.listRuns().constFirst().newWords, qint64(3001));
    QVERIFY(!QFileInfo::exists(runOwnerFilePath(path, owner)));
    QCOMPARE(reader.latestResumableRun(true), runId);
    // Marked once only.
    QVERIFY(reader.markAbandonedRuns().isEmpty());
}

QTEST_GUILESS_MAIN(TestHistoryProcesses)
#include "tst_historyprocesses.moc"
