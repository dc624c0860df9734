/*
 * Checks the rules for when a request to a source may start: SourceBackoff decides whether a
 * source is paused, silent or free, and SourceGate queues tasks per source and hands them to a
 * pool. The backoff tests drive record, tryStart and taskEnded by hand; the gate tests submit
 * tasks that call record themselves, and the gate claims and returns the probe. Time comes from a
 * hand-moved clock and tasks run when the test says so, which makes the expected numbers exact.
 * The last gate test swaps in real threads to check the cap, the order and the final counts under
 * load.
 */
#include "sourcebackoff.h"
#include "sourcegate.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// QTest keeps table values in a QVariant, so the enum must be a known metatype before
// addColumn<FetchOutcome> and QFETCH can use it.
Q_DECLARE_METATYPE(FetchOutcome)

namespace {

// A clock the test moves by hand.
struct FakeClock
{
    qint64 now = 5000000;
    // The returned function reads now through this, so a later change of now is seen by the
    // backoff at once. The clock must therefore outlive the backoff and stay at its address; the
    // tests declare it first for that.
    SourceBackoff::Clock fn()
    {
        return [this] { return now; };
    }
};

// Stands in for the thread pool: keeps what the gate starts until the test
// runs it, so the test decides when each task ends.
struct FakePool
{
    // Jobs in the order the gate started them. Its size tells a test how many tasks have been
    // started but not run.
    std::vector<std::function<void()>> pending;

    SourceGate::StartOnPool starter()
    {
        return [this](std::function<void()> job) { pending.push_back(std::move(job)); };
    }
    // Runs (and so finishes) the index-th pending job.
    void run(int index = 0)
    {
        // A failed QVERIFY returns from this helper alone, so the calling test goes on, although
        // it is already marked as failed.
        QVERIFY(index < int(pending.size()));
        // The job is moved out and its entry erased before it runs. When a task ends the gate may
        // start the next one, which appends to pending and can reallocate the vector under a job
        // still stored in it.
        std::function<void()> job = std::move(pending[size_t(index)]);
        pending.erase(pending.begin() + index);
        job();
    }
    // The size is tested again after each job because finishing one can append others. Jobs run
    // oldest first, so with a1 and a2 pending, running a1 may leave a2 and a3.
    void runAll()
    {
        while (!pending.empty())
            run(0);
    }
};

// A real pool of std::threads for the concurrency test.
class ThreadPool
{
public:
    explicit ThreadPool(int threads)
    {
        for (int i = 0; i < threads; ++i)
            m_workers.emplace_back([this] { work(); });
    }
    // The flag is set under the mutex so that a worker which has just found nothing to do cannot
    // miss the wake-up. Jobs still queued are run before the joins return, because a worker leaves
    // only when the queue is empty.
    ~ThreadPool()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread &worker : m_workers)
            worker.join();
    }
    void start(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }
    // Both conditions are needed: a job that has been taken is no longer in m_jobs but may still
    // start others. Work added by a running job is queued before m_busy drops, so a chain of tasks
    // does not look idle between two links.
    void waitIdle()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [this] { return m_jobs.empty() && m_busy == 0; });
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Pending jobs win over stopping: the wait ends with an empty queue only when the pool
            // is shutting down.
            if (m_jobs.empty())
                return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // Counted in the same locked section as the pop, so waitIdle cannot see an empty queue
            // and zero busy workers while this job is about to run.
            ++m_busy;
            // The lock is released so that other workers can run in parallel and the job can
            // itself call start, which takes the same mutex. The job object is destroyed at the
            // end of the iteration, with the lock held again, so the destructor of something it
            // captured must not call back into the pool.
            lock.unlock();
            job();
            lock.lock();
            --m_busy;
            if (m_jobs.empty() && m_busy == 0)
                m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    // Two conditions keep the audiences apart: notify_one in start must reach a worker, and with a
    // shared condition it could wake the thread in waitIdle instead.
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_jobs;
    int m_busy = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

// Records the same outcome several times at one moment of the clock. Three in a row bring a fresh
// source to its first pause; the default, a time-out, makes it silent as well, so tests that want
// a pause alone pass another outcome.
void failTimes(SourceBackoff &backoff, int source, int times,
               FetchOutcome outcome = FetchOutcome::Timeout)
{
    for (int i = 0; i < times; ++i)
        backoff.record(source, outcome);
}

// Strips events down to their kinds, in order, so that one QCOMPARE checks a whole sequence.
QList<BackoffEvent::Kind> kinds(const std::vector<BackoffEvent> &events)
{
    QList<BackoffEvent::Kind> out;
    for (const BackoffEvent &event : events)
        out.append(event.kind);
    return out;
}

} // namespace

// QtTest runs each private slot as a test, and a slot named with _data fills the table for the
// test of the same name. Each test builds its own clock, backoff, pool and gate, so none depends
// on another having run.
class TestSourceGate : public QObject
{
    Q_OBJECT

private slots:
    // Backoff
    void threeFailuresPause();
    void pauseDoublesUpToTenMinutes_data();
    void pauseDoublesUpToTenMinutes();
    void answerClearsFailures();
    void retryAfterHonoured_data();
    void retryAfterHonoured();
    void longerRetryAfterExtendsPause();
    void failuresDuringPauseChangeNothing();
    void answerDuringPause();
    void probeOneAtATime();
    void probeSuccessResumes();
    void cancelledProbeLetsNextProbe();
    void cancelledChangesNothing();
    void eventsOfPauseProbeResume();
    void unreadEventsKeepTheNewest();
    void timeOutOrRefusalSilences_data();
    void timeOutOrRefusalSilences();
    void replyEndsTheSilence_data();
    void replyEndsTheSilence();

    // Gate
    void limitFor_data();
    void limitFor();
    void fifoPerSource();
    void capDoesNotBlockOtherSources();
    void finishingStartsNext();
    void raisingLimitStartsQueued();
    void pausedSourceWaitsThenProbesFirst();
    void admissionKeepsTasksQueued();
    void probeFailureKeepsQueueWaiting();
    void cancelledProbeStartsNextAsProbe();
    void clearDropsQueued();
    void dropSourceDropsOnlyThatSource();
    void dropSourceCountsWeights();
    void jobDroppedByThePoolGivesItsSlotBack();
    void silentSourceStartsOneTaskAtATime();
    void unansweredSourceIsSilentWithoutAFailure();
    void inlineStarterAndReentrantSubmit();
    void concurrentPool_data();
    void concurrentPool();
};

void TestSourceGate::threeFailuresPause()
{
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    // Two time-outs stay below the threshold of three, so there is no pause and no event, and a
    // task may still start.
    failTimes(backoff, 2, 2);
    QVERIFY(!backoff.isPaused(2));
    QVERIFY(backoff.canStart(2));
    QVERIFY(backoff.takeEvents().empty());

    backoff.record(2, FetchOutcome::Http5xx);
    QVERIFY(backoff.isPaused(2));
    QVERIFY(!backoff.canStart(2));
    // canStart only asks, while tryStart would also claim the start, so both have to refuse during
    // a pause.
    QVERIFY(!backoff.tryStart(2).start);
    QCOMPARE(backoff.pauseRemainingMs(2), qint64(30000));
    QCOMPARE(backoff.consecutiveFailures(2), 3);
    // State is kept per source: the failures of source 2 leave source 1 free.
    QVERIFY(backoff.canStart(1));

    const std::vector<BackoffEvent> events = backoff.takeEvents();
    QCOMPARE(int(events.size()), 1);
    QCOMPARE(events[0].source, 2);
    QCOMPARE(events[0].kind, BackoffEvent::Paused);
    QCOMPARE(events[0].durationMs, qint64(30000));
    // The reason must hold the count of failures in a row and the outcome that tipped it over,
    // here HTTP 5xx although the two before it were time-outs.
    QVERIFY2(events[0].reason.contains(QStringLiteral("连续失败 3 次")), qPrintable(events[0].reason));
    QVERIFY2(events[0].reason.contains(QStringLiteral("HTTP 5xx")), qPrintable(events[0].reason));

    // Checks the edge of the 30000 ms pause: after 29999 ms one is left and nothing may start, and
    // one more ends it.
    clock.now += 29999;
    QVERIFY(!backoff.canStart(2));
    QCOMPARE(backoff.pauseRemainingMs(2), qint64(1));
    clock.now += 1;
    QVERIFY(!backoff.isPaused(2));
    // A pause that has run out is not a recovery. The source stays held until an answer comes, and
    // canStart is true because a probe may now go.
    QVERIFY(backoff.isHeld(2));
    QVERIFY(backoff.canStart(2));
}

void TestSourceGate::pauseDoublesUpToTenMinutes_data()
{
    QTest::addColumn<int>("probeFailures");
    QTest::addColumn<qint64>("expectedPause");

    QTest::newRow("first pause") << 0 << qint64(30000);
    QTest::newRow("one probe failed") << 1 << qint64(60000);
    QTest::newRow("two") << 2 << qint64(120000);
    QTest::newRow("three") << 3 << qint64(240000);
    QTest::newRow("four") << 4 << qint64(480000);
    // Doubling 480000 would give 960000, which is above the limit of 600000.
    QTest::newRow("five: capped") << 5 << qint64(600000);
    QTest::newRow("six: still capped") << 6 << qint64(600000);
}

void TestSourceGate::pauseDoublesUpToTenMinutes()
{
    QFETCH(int, probeFailures);
    QFETCH(qint64, expectedPause);

    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    // The three failures give the first pause of 30000 ms, so the row with zero failed probes
    // checks the starting value.
    failTimes(backoff, 0, 3);
    for (int i = 0; i < probeFailures; ++i) {
        // Moves the clock exactly to the end of the current pause, whatever its length, so that
        // the next tryStart yields a probe.
        clock.now += backoff.pauseRemainingMs(0);
        const SourceBackoff::StartDecision probe = backoff.tryStart(0);
        QVERIFY(probe.start);
        QVERIFY(probe.probeId != 0);
        // The failed outcome is recorded while the probe is still out, and that is what doubles
        // the pause; taskEnded then returns the probe's id. With two rounds the pause goes 30000,
        // 60000, 120000 and the count of failures reaches 5.
        backoff.record(0, FetchOutcome::Timeout);
        backoff.taskEnded(0, probe.probeId);
    }
    QCOMPARE(backoff.lastPauseMs(0), expectedPause);
    QCOMPARE(backoff.pauseRemainingMs(0), expectedPause);
    QCOMPARE(backoff.consecutiveFailures(0), 3 + probeFailures);
    const std::vector<BackoffEvent> events = backoff.takeEvents();
    QCOMPARE(events.back().kind, BackoffEvent::Paused);
    QCOMPARE(events.back().durationMs, expectedPause);
    // The first pause comes from the count rule and has another reason, so the probe text is
    // expected only after a failed probe.
    if (probeFailures > 0)
        QVERIFY2(events.back().reason.contains(QStringLiteral("试探请求失败")),
                 qPrintable(events.back().reason));
}

void TestSourceGate::answerClearsFailures()
{
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    // Six failures are recorded in three pairs with an answer between the pairs. As no three
    // follow each other, the source must not pause.
    failTimes(backoff, 0, 2);
    backoff.record(0, FetchOutcome::Ok);
    QCOMPARE(backoff.consecutiveFailures(0), 0);
    failTimes(backoff, 0, 2);
    backoff.record(0, FetchOutcome::Empty); // no suggestions is still an answer
    failTimes(backoff, 0, 2);
    QVERIFY(!backoff.isPaused(0));
    QCOMPARE(backoff.consecutiveFailures(0), 2);
    // A reply without items is an answer too: many services say "nothing
    // found" that way, so it must not rest the source.
    backoff.record(0, FetchOutcome::NoMatch);
    QVERIFY(!backoff.isPaused(0));
    QCOMPARE(backoff.consecutiveFailures(0), 0);
    // After the reset the full three failures are needed again, which shows that the earlier ones
    // left nothing behind.
    failTimes(backoff, 0, 3);
    QVERIFY(backoff.isPaused(0));
}

void TestSourceGate::retryAfterHonoured_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<qint64>("expectedPause"); // after the first failure; 0 = none

    QTest::newRow("429 seconds") << 429 << QByteArray("120") << qint64(120000);
    QTest::newRow("503 seconds") << 503 << QByteArray("45") << qint64(45000);
    // The date lies 90 seconds after the noon that the test uses as the current time, hence 90000
    // ms.
    QTest::newRow("429 date") << 429 << QByteArray("Fri, 01 Mar 2024 12:01:30 GMT") << qint64(90000);
    QTest::newRow("capped at 10 minutes") << 429 << QByteArray("700") << qint64(600000);
    QTest::newRow("garbage: normal rule") << 429 << QByteArray("soon") << qint64(0);
    QTest::newRow("zero: normal rule") << 429 << QByteArray("0") << qint64(0);
    QTest::newRow("date passed: normal rule") << 503 << QByteArray("Fri, 01 Mar 2024 11:00:00 GMT") << qint64(0);
    // Both 500 and 503 become FetchOutcome::Http5xx in the test, so the difference between them
    // must come from retryAfterFor, which looks at the status and gives no wait for 500.
    QTest::newRow("500: normal rule") << 500 << QByteArray("120") << qint64(0);
}

void TestSourceGate::retryAfterHonoured()
{
    QFETCH(int, status);
    QFETCH(QByteArray, header);
    QFETCH(qint64, expectedPause);

    // This fixed time serves only to turn a date in the header into a duration. The backoff gets
    // that duration, so its own fake clock need not agree with it.
    const qint64 nowEpoch =
        QDateTime(QDate(2024, 3, 1), QTime(12, 0, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 retryAfter = retryAfterFor(status, header, nowEpoch);
    const FetchOutcome outcome = status == 429 ? FetchOutcome::Http429 : FetchOutcome::Http5xx;

    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    backoff.record(7, outcome, retryAfter);
    // One failure is enough for a pause when the server named a usable wait. In the rows without
    // one the expected value is 0, as a single failure does not pause a source.
    QCOMPARE(backoff.pauseRemainingMs(7), expectedPause);
    if (expectedPause > 0) {
        const std::vector<BackoffEvent> events = backoff.takeEvents();
        QCOMPARE(int(events.size()), 1);
        QCOMPARE(events[0].durationMs, expectedPause);
        QVERIFY2(events[0].reason.contains(QStringLiteral("服务器要求等待")),
                 qPrintable(events[0].reason));
        // The probe after it fails without a Retry-After: twice the last pause.
        clock.now += expectedPause;
        // The call inside QVERIFY does real work: it claims the probe, so that the following
        // time-out counts as a failed probe and not as one more failure during a pause.
        QVERIFY(backoff.tryStart(7).probeId != 0);
        backoff.record(7, FetchOutcome::Timeout);
        // A wait of 45000 grows to 90000, while 600000 would double to 1200000 and is held at
        // kMaxPauseMs.
        QCOMPARE(backoff.pauseRemainingMs(7), qMin(2 * expectedPause, kMaxPauseMs));
    } else {
        // Without a usable Retry-After the count rule applies.
        backoff.record(7, outcome, retryAfter);
        // This is the second failure in a row, still one short of the pause; the next one brings
        // the usual 30000 ms.
        QVERIFY(!backoff.isPaused(7));
        backoff.record(7, outcome, retryAfter);
        QCOMPARE(backoff.pauseRemainingMs(7), qint64(30000));
    }
}

void TestSourceGate::longerRetryAfterExtendsPause()
{
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    failTimes(backoff, 0, 3);
    clock.now += 10000;
    backoff.record(0, FetchOutcome::Http429, 5000); // shorter than what is left: nothing
    // The first pause has 30000 - 10000 = 20000 ms left. A wait of 5000 would end sooner, so the
    // longer remainder stands.
    QCOMPARE(backoff.pauseRemainingMs(0), qint64(20000));
    backoff.record(0, FetchOutcome::Http429, 300000);
    // The new wait counts from now and replaces the 20000 that were left; it is not added to them.
    QCOMPARE(backoff.pauseRemainingMs(0), qint64(300000));
    // One event for the first pause and one for the extension. The shorter wait changed nothing
    // and so left no event.
    QCOMPARE(kinds(backoff.takeEvents()),
             (QList<BackoffEvent::Kind>{BackoffEvent::Paused, BackoffEvent::Paused}));
}

void TestSourceGate::failuresDuringPauseChangeNothing()
{
    // Requests started before the pause come back failed during it; they
    // must neither lengthen it nor count as a failed probe.
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    failTimes(backoff, 0, 3);
    // Empties the queue so that the later check for no events sees only what the five late
    // failures caused.
    backoff.takeEvents();
    clock.now += 1000;
    failTimes(backoff, 0, 5);
    // Only the clock has shortened the pause, 30000 - 1000, and the count of failures stays at 3
    // in spite of the five new ones.
    QCOMPARE(backoff.pauseRemainingMs(0), qint64(29000));
    QCOMPARE(backoff.consecutiveFailures(0), 3);
    QVERIFY(backoff.takeEvents().empty());

    clock.now += 29000;
    QVERIFY(backoff.tryStart(0).probeId != 0);
    backoff.record(0, FetchOutcome::Timeout);
    // The failed probe doubles 30000 once. Had the late failures counted, the pause would be
    // longer.
    QCOMPARE(backoff.pauseRemainingMs(0), qint64(60000));
}

void TestSourceGate::answerDuringPause()
{
    FakeClock clock;
    SourceBackoff backoff(clock.fn());

    // A pause earned by failures ends with any answer.
    failTimes(backoff, 0, 3);
    clock.now += 2000;
    // No probe was started here: the answer comes from a request that was already under way, and
    // it ends the pause with 28000 ms still to run.
    backoff.record(0, FetchOutcome::Ok);
    QVERIFY(!backoff.isHeld(0));
    QVERIFY(backoff.canStart(0));

    // A pause the server asked for stays.
    backoff.record(1, FetchOutcome::Http429, 60000);
    clock.now += 2000;
    backoff.record(1, FetchOutcome::Ok);
    QCOMPARE(backoff.pauseRemainingMs(1), qint64(58000));
    // ... until it is over; then an answer clears it.
    clock.now += 58000;
    // Again no tryStart comes first, so an answer lifts an expired hold even when it does not
    // belong to a probe.
    backoff.record(1, FetchOutcome::Empty);
    QVERIFY(!backoff.isHeld(1));

    const QList<BackoffEvent::Kind> expected{BackoffEvent::Paused, BackoffEvent::Resumed,
                                             BackoffEvent::Paused, BackoffEvent::Resumed};
    // Events of all sources share one queue in the order they happened: the first pair belongs to
    // source 0 and the second to source 1.
    QCOMPARE(kinds(backoff.takeEvents()), expected);
}

void TestSourceGate::probeOneAtATime()
{
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    failTimes(backoff, 3, 3);
    clock.now += 30000;
    QVERIFY(backoff.canStart(3));
    const SourceBackoff::StartDecision probe = backoff.tryStart(3);
    QVERIFY(probe.start);
    QVERIFY(probe.probeId != 0);
    // The claim is made by tryStart itself, before any outcome is recorded, so two callers cannot
    // both get the probe.
    QVERIFY(!backoff.canStart(3));
    QVERIFY(!backoff.tryStart(3).start);
    clock.now += 100000; // a slow probe is still the only one
    QVERIFY(!backoff.tryStart(3).start);
    // An unrelated id does not free the probe slot.
    backoff.taskEnded(3, probe.probeId + 100);
    QVERIFY(!backoff.tryStart(3).start);
}

void TestSourceGate::probeSuccessResumes()
{
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    failTimes(backoff, 0, 3);
    clock.now += 30000;
    const SourceBackoff::StartDecision probe = backoff.tryStart(0);
    backoff.record(0, FetchOutcome::Ok);
    backoff.taskEnded(0, probe.probeId);
    QVERIFY(!backoff.isHeld(0));
    QCOMPARE(backoff.consecutiveFailures(0), 0);
    // Id 0 marks an ordinary start. Three are granted without a taskEnded between them, so the
    // limit of one at a time is gone.
    for (int i = 0; i < 3; ++i) {
        const SourceBackoff::StartDecision next = backoff.tryStart(0);
        QVERIFY(next.start);
        QCOMPARE(next.probeId, quint64(0));
    }
    // Cleared for real: it takes three new failures to pause again, for 30 s.
    failTimes(backoff, 0, 2);
    QVERIFY(!backoff.isPaused(0));
    backoff.record(0, FetchOutcome::Timeout);
    // The pause is 30000 again and not 60000, so recovery resets the length of the pause as well
    // as the count.
    QCOMPARE(backoff.pauseRemainingMs(0), qint64(30000));
}

void TestSourceGate::cancelledProbeLetsNextProbe()
{
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    failTimes(backoff, 0, 3);
    clock.now += 30000;
    const SourceBackoff::StartDecision probe = backoff.tryStart(0);
    backoff.record(0, FetchOutcome::Cancelled);
    QVERIFY(backoff.isHeld(0));
    // Recording the cancellation does not free the probe's place, because the task may still be
    // running; taskEnded does.
    QVERIFY(!backoff.tryStart(0).start);
    backoff.taskEnded(0, probe.probeId);
    const SourceBackoff::StartDecision second = backoff.tryStart(0);
    QVERIFY(second.start);
    QVERIFY(second.probeId != 0);
    // A fresh id lets the backoff tell the two probes apart, so a late report about the first
    // cannot free the place of the second.
    QVERIFY(second.probeId != probe.probeId);
}

void TestSourceGate::cancelledChangesNothing()
{
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    failTimes(backoff, 0, 2);
    backoff.record(0, FetchOutcome::Cancelled);
    // A cancelled request says nothing about the source: it neither adds to the two failures nor
    // clears them, and so the next time-out is the third and pauses it.
    QCOMPARE(backoff.consecutiveFailures(0), 2);
    backoff.record(0, FetchOutcome::Timeout);
    QVERIFY(backoff.isPaused(0));

    backoff.record(1, FetchOutcome::Cancelled);
    QCOMPARE(backoff.consecutiveFailures(1), 0);
    QVERIFY(backoff.canStart(1));
    // The single event is the pause of source 0; the cancellations left none.
    QCOMPARE(int(backoff.takeEvents().size()), 1);
}

void TestSourceGate::eventsOfPauseProbeResume()
{
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    failTimes(backoff, 4, 3);
    clock.now += 30000;
    const SourceBackoff::StartDecision probe = backoff.tryStart(4);
    // The failed probe starts a pause of 60000 ms, and the clock must then pass all of it before
    // the second probe can go.
    backoff.record(4, FetchOutcome::Timeout);
    backoff.taskEnded(4, probe.probeId);
    clock.now += 60000;
    const SourceBackoff::StartDecision probe2 = backoff.tryStart(4);
    clock.now += 500;
    backoff.record(4, FetchOutcome::Ok);
    backoff.taskEnded(4, probe2.probeId);

    const std::vector<BackoffEvent> events = backoff.takeEvents();
    const QList<BackoffEvent::Kind> expected{BackoffEvent::Paused, BackoffEvent::Probe,
                                             BackoffEvent::Paused, BackoffEvent::Probe,
                                             BackoffEvent::Resumed};
    QCOMPARE(kinds(events), expected);
    QCOMPARE(events[0].durationMs, qint64(30000));
    QCOMPARE(events[2].durationMs, qint64(60000));
    // Held back from the first pause to the answer.
    QCOMPARE(events[4].durationMs, qint64(30000 + 60000 + 500));
    for (const BackoffEvent &event : events) {
        QCOMPARE(event.source, 4);
        QVERIFY(!event.reason.isEmpty());
    }
    QVERIFY(backoff.takeEvents().empty());
}

void TestSourceGate::timeOutOrRefusalSilences_data()
{
    QTest::addColumn<FetchOutcome>("outcome");
    QTest::addColumn<bool>("silent");
    // Silence follows a time-out or a failed connection. The other failures listed leave the
    // source able to take several tasks at once.
    QTest::newRow("time-out") << FetchOutcome::Timeout << true;
    QTest::newRow("connection failed") << FetchOutcome::ConnectFailed << true;
    QTest::newRow("TLS") << FetchOutcome::Tls << false;
    QTest::newRow("other network error") << FetchOutcome::NetworkOther << false;
    QTest::newRow("HTTP 5xx") << FetchOutcome::Http5xx << false;
    QTest::newRow("cancelled") << FetchOutcome::Cancelled << false;
}

void TestSourceGate::timeOutOrRefusalSilences()
{
    QFETCH(FetchOutcome, outcome);
    QFETCH(bool, silent);
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    backoff.record(0, outcome);
    QCOMPARE(backoff.isSilent(0), silent);
    QVERIFY(!backoff.isSilent(1));
    // Neither a pause nor a log line: only one task at a time.
    QVERIFY(!backoff.isPaused(0));
    QVERIFY(backoff.takeEvents().empty());
    const SourceBackoff::StartDecision first = backoff.tryStart(0);
    QVERIFY(first.start);
    // A silent source hands out a probe id although it is not paused; otherwise the id is 0.
    QCOMPARE(first.probeId != 0, silent);
    // The first start has not ended yet, so a silent source refuses a second one while any other
    // source grants it.
    QCOMPARE(backoff.tryStart(0).start, !silent);
    QCOMPARE(backoff.canStart(0), !silent);
    // The probe fails again: the next task is the next probe.
    backoff.taskEnded(0, first.probeId);
    // Ending the probe without an answer frees its place but does not lift the silence.
    QVERIFY(backoff.canStart(0));
    QVERIFY(backoff.takeEvents().empty());
}

void TestSourceGate::replyEndsTheSilence_data()
{
    QTest::addColumn<FetchOutcome>("reply");
    QTest::addColumn<int>("failures"); // counted by the backoff afterwards
    QTest::newRow("suggestions") << FetchOutcome::Ok << 0;
    QTest::newRow("empty") << FetchOutcome::Empty << 0;
    QTest::newRow("no match") << FetchOutcome::NoMatch << 0;
    // An error reply still proves that the server responds, so it ends the silence, yet it counts
    // as a failure: the first time-out plus this one make 2. The answers above reset the count to
    // 0.
    QTest::newRow("HTTP 5xx") << FetchOutcome::Http5xx << 2;
    QTest::newRow("too big") << FetchOutcome::TooBig << 2;
}

void TestSourceGate::replyEndsTheSilence()
{
    QFETCH(FetchOutcome, reply);
    QFETCH(int, failures);
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    backoff.record(0, FetchOutcome::Timeout);
    const SourceBackoff::StartDecision probe = backoff.tryStart(0);
    // A single time-out is enough to make the next start a probe; no pause has to run out first,
    // so the clock stays put.
    QVERIFY(probe.probeId != 0);
    backoff.record(0, reply);
    backoff.taskEnded(0, probe.probeId);
    QVERIFY(!backoff.isSilent(0));
    // Three starts in a row with id 0 show that the source takes parallel tasks again. Two
    // failures are too few for a pause, so this holds for the error replies too.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(backoff.tryStart(0).probeId, quint64(0));
    QCOMPARE(backoff.consecutiveFailures(0), failures);
}

void TestSourceGate::limitFor_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("ticked");
    QTest::addColumn<int>("expected");

    // The rows fit twice the threads divided by the ticked sources, rounded up and at least 1.
    // Here 20 / 27 gives 1, while 20 / 3 gives 7 and 400 / 27 gives 15.
    QTest::newRow("10 threads, 27 sources") << 10 << 27 << 1;
    QTest::newRow("10 threads, 5 sources") << 10 << 5 << 4;
    QTest::newRow("10 threads, 3 sources") << 10 << 3 << 7;
    QTest::newRow("10 threads, 1 source") << 10 << 1 << 20;
    QTest::newRow("4 threads, 3 sources") << 4 << 3 << 3;
    QTest::newRow("1 thread, 3 sources") << 1 << 3 << 1;
    QTest::newRow("200 threads, 27 sources") << 200 << 27 << 15;
    QTest::newRow("no threads") << 0 << 3 << 1;
    // No ticked sources counts as one, so there is no division by zero and the share is 2 * 8 =
    // 16.
    QTest::newRow("no ticked sources") << 8 << 0 << 16;
}

void TestSourceGate::limitFor()
{
    QFETCH(int, threads);
    QFETCH(int, ticked);
    QFETCH(int, expected);
    QCOMPARE(SourceGate::limitFor(threads, ticked), expected);

    FakePool pool;
    SourceGate gate(pool.starter());
    gate.setLimit(threads, ticked);
    QCOMPARE(gate.limit(), expected);
    // Two tasks more than the share are submitted and none is run, so exactly two must wait in the
    // gate.
    for (int i = 0; i < expected + 2; ++i)
        gate.submit(0, [] {});
    QCOMPARE(gate.inFlight(0), expected);
    QCOMPARE(gate.queued(0), 2);
    QCOMPARE(int(pool.pending.size()), expected);
}

void TestSourceGate::fifoPerSource()
{
    FakePool pool;
    SourceGate gate(pool.starter());
    gate.setLimit(2, 2); // 2 per source
    QStringList log;
    for (int i = 1; i <= 6; ++i)
        gate.submit(0, [&log, i] { log.append(QStringLiteral("a%1").arg(i)); });
    QCOMPARE(gate.inFlight(0), 2);
    QCOMPARE(gate.queued(0), 4);
    // As a1 ends, a3 joins the pool behind a2, and so on, so with two places the tasks still run
    // in the order they were submitted.
    pool.runAll();
    QCOMPARE(log, QStringList({"a1", "a2", "a3", "a4", "a5", "a6"}));
    QCOMPARE(gate.totalInFlight(), 0);
    QCOMPARE(gate.totalQueued(), 0);
}

void TestSourceGate::capDoesNotBlockOtherSources()
{
    FakePool pool;
    SourceGate gate(pool.starter());
    gate.setLimit(1, 2); // 1 per source
    QStringList log;
    gate.submit(0, [&log] { log.append("a1"); });
    gate.submit(0, [&log] { log.append("a2"); });
    gate.submit(0, [&log] { log.append("a3"); });
    gate.submit(1, [&log] { log.append("b1"); });
    QCOMPARE(gate.inFlight(0), 1);
    QCOMPARE(gate.queued(0), 2);
    QCOMPARE(gate.inFlight(1), 1);
    QCOMPARE(gate.queued(1), 0);
    // Two tasks are out although the limit was set for one thread: the cap applies to each source
    // and not to the sum.
    QCOMPARE(gate.totalInFlight(), 2);
    QCOMPARE(gate.totalQueued(), 2);
    QCOMPARE(int(pool.pending.size()), 2);
    // Index 1 is b1, as a1 was started first. Its end must not let a2 go, since source 0 still has
    // a1 in flight.
    pool.run(1);
    QCOMPARE(log, QStringList({"b1"}));
}

void TestSourceGate::finishingStartsNext()
{
    FakePool pool;
    SourceGate gate(pool.starter());
    gate.setLimit(1, 2);
    QStringList log;
    gate.submit(0, [&log] { log.append("a1"); });
    gate.submit(0, [&log] { log.append("a2"); });
    gate.submit(1, [&log] { log.append("b1"); });
    gate.submit(1, [&log] { log.append("b2"); });
    pool.run(0); // a1 ends: a2 goes to the pool, b2 still waits for b1
    QCOMPARE(gate.inFlight(0), 1);
    QCOMPARE(gate.queued(0), 0);
    QCOMPARE(gate.queued(1), 1);
    QCOMPARE(int(pool.pending.size()), 2);
    pool.runAll();
    // The pool held b1 and a2 after a1. The end of b1 put b2 behind a2, which gives this mixed
    // order.
    QCOMPARE(log, QStringList({"a1", "b1", "a2", "b2"}));
    QCOMPARE(gate.totalInFlight(), 0);
}

void TestSourceGate::raisingLimitStartsQueued()
{
    FakePool pool;
    SourceGate gate(pool.starter());
    gate.setLimit(1, 4);
    for (int i = 0; i < 3; ++i)
        gate.submit(0, [] {});
    QCOMPARE(int(pool.pending.size()), 1);
    // Raising the share from 1 to 4 starts the two waiting tasks from within setLimit; no pump is
    // needed.
    gate.setLimit(4, 2); // 4 per source
    QCOMPARE(int(pool.pending.size()), 3);
    QCOMPARE(gate.queued(0), 0);
    // Lowering it stops nothing that runs.
    gate.setLimit(1, 27);
    // Three tasks now exceed the share of 1. They stay out, and a new one has to wait until the
    // number has fallen below the share.
    QCOMPARE(gate.inFlight(0), 3);
    gate.submit(0, [] {});
    QCOMPARE(gate.queued(0), 1);
}

void TestSourceGate::admissionKeepsTasksQueued()
{
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    FakePool pool;
    SourceGate gate(pool.starter(), &backoff);
    gate.setLimit(10, 1);
    int allowed = 1;
    QList<int> asked;
    // The callback reads allowed by reference, so the test can grant more without setting a new
    // one. The counter drops on each question about source 0, also when the answer is no, so it is
    // set afresh before each pump that should admit a task.
    gate.setAdmission([&](int source) {
        asked.append(source);
        if (source == 1)
            return true;
        return allowed-- > 0;
    });
    for (int i = 0; i < 3; ++i)
        gate.submit(0, [] {});
    gate.submit(1, [] {});
    // One task of source 0 was admitted; source 1 is not held up by it.
    QCOMPARE(gate.inFlight(0), 1);
    QCOMPARE(gate.queued(0), 2);
    QCOMPARE(gate.inFlight(1), 1);
    allowed = 1;
    // A change in what the callback would answer is not visible to the gate, so it has to be asked
    // again by a pump. Of the two waiting tasks one is admitted and the next question is refused.
    gate.pump();
    QCOMPARE(gate.inFlight(0), 2);
    QCOMPARE(gate.queued(0), 1);

    // A paused source's probe that is not admitted is given back: the next
    // start takes it.
    failTimes(backoff, 2, 3);
    gate.submit(2, [] {});
    clock.now += SourceBackoff::kFirstPauseMs;
    allowed = 0;
    // From here the callback holds back source 2 alone, so the last waiting task of source 0 is no
    // longer limited by it.
    gate.setAdmission([&](int source) { return source != 2 || allowed-- > 0; });
    QCOMPARE(gate.queued(2), 1);
    // canStart would be false if a refused start had kept the probe's claim, and the source would
    // then wait for a probe that is not running.
    QVERIFY(backoff.canStart(2));
    allowed = 1;
    gate.pump();
    QCOMPARE(gate.inFlight(2), 1);
    QCOMPARE(gate.queued(2), 0);

    // Without an admission every task may go.
    gate.setAdmission({});
    QCOMPARE(gate.queued(0), 0);
}

void TestSourceGate::pausedSourceWaitsThenProbesFirst()
{
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    FakePool pool;
    SourceGate gate(pool.starter(), &backoff);
    gate.setLimit(10, 5); // 4 per source
    failTimes(backoff, 0, 3);

    QStringList log;
    for (int i = 1; i <= 3; ++i)
        gate.submit(0, [&log, &backoff, i] {
            log.append(QStringLiteral("a%1").arg(i));
            // The outcome is recorded inside the task, before it returns. When the gate then
            // handles the end of the task, the backoff already knows the answer and the waiting
            // tasks can start at once.
            backoff.record(0, FetchOutcome::Ok);
        });
    gate.submit(1, [&log] { log.append("b1"); });
    QCOMPARE(gate.queued(0), 3);
    QCOMPARE(gate.inFlight(0), 0);
    QCOMPARE(int(pool.pending.size()), 1); // only b1
    pool.runAll();
    QCOMPARE(log, QStringList({"b1"}));

    clock.now += 29999;
    // Time passing starts nothing by itself; somebody has to call pump. One millisecond before the
    // end of the pause that call still finds nothing to start.
    gate.pump();
    QVERIFY(pool.pending.empty());

    clock.now += 1;
    gate.pump();
    // Room for four, but the probe goes alone.
    QCOMPARE(int(pool.pending.size()), 1);
    QCOMPARE(gate.inFlight(0), 1);
    QCOMPARE(gate.queued(0), 2);
    // Neither another pump nor a new submit may slip a second task past the probe, though three of
    // the four places are free.
    gate.pump();
    gate.submit(0, [&log] { log.append("a4"); });
    QCOMPARE(int(pool.pending.size()), 1);

    pool.run(0); // the probe answers: the rest follow at once
    QCOMPARE(log, QStringList({"b1", "a1"}));
    QCOMPARE(int(pool.pending.size()), 3);
    pool.runAll();
    QCOMPARE(log, QStringList({"b1", "a1", "a2", "a3", "a4"}));
    QCOMPARE(kinds(backoff.takeEvents()),
             (QList<BackoffEvent::Kind>{BackoffEvent::Paused, BackoffEvent::Probe,
                                        BackoffEvent::Resumed}));
}

void TestSourceGate::probeFailureKeepsQueueWaiting()
{
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    FakePool pool;
    SourceGate gate(pool.starter(), &backoff);
    gate.setLimit(4, 2);
    failTimes(backoff, 0, 3);
    QStringList log;
    for (int i = 1; i <= 3; ++i)
        gate.submit(0, [&log, &backoff, i] {
            log.append(QStringLiteral("a%1").arg(i));
            // The first task fails as the probe and doubles the pause to 60000 ms; the ones after
            // it answer.
            backoff.record(0, i == 1 ? FetchOutcome::Http5xx : FetchOutcome::Ok);
        });
    clock.now += 30000;
    gate.pump();
    pool.run(0); // a1 fails: 60 s more
    QVERIFY(pool.pending.empty());
    QCOMPARE(gate.queued(0), 2);
    QCOMPARE(gate.inFlight(0), 0);

    clock.now += 59999;
    gate.pump();
    QVERIFY(pool.pending.empty());
    clock.now += 1;
    gate.pump();
    // The next in the queue, a2, goes alone as the second probe. Its answer lets a3 follow while
    // runAll is still looping.
    QCOMPARE(int(pool.pending.size()), 1);
    pool.runAll();
    QCOMPARE(log, QStringList({"a1", "a2", "a3"}));
    QVERIFY(!backoff.isHeld(0));
}

void TestSourceGate::cancelledProbeStartsNextAsProbe()
{
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    FakePool pool;
    SourceGate gate(pool.starter(), &backoff);
    gate.setLimit(4, 2);
    failTimes(backoff, 0, 3);
    QStringList log;
    // a1 records nothing (as when the run was stopped under it).
    gate.submit(0, [&log] { log.append("a1"); });
    for (int i = 2; i <= 4; ++i)
        gate.submit(0, [&log, &backoff, i] {
            log.append(QStringLiteral("a%1").arg(i));
            backoff.record(0, FetchOutcome::Ok);
        });
    clock.now += 30000;
    gate.pump();
    QCOMPARE(int(pool.pending.size()), 1);
    // The task ends without an outcome, so the source stays held. The gate still reports the end
    // to the backoff, which frees the place for another probe.
    pool.run(0);
    // a2 takes over as the probe, alone.
    QCOMPARE(int(pool.pending.size()), 1);
    QCOMPARE(gate.inFlight(0), 1);
    QCOMPARE(gate.queued(0), 2);
    pool.run(0);
    // The answer of a2 lifts the hold, and a3 and a4 fit together into the share of 4.
    QCOMPARE(int(pool.pending.size()), 2);
    pool.runAll();
    QCOMPARE(log, QStringList({"a1", "a2", "a3", "a4"}));
}

void TestSourceGate::clearDropsQueued()
{
    FakePool pool;
    SourceGate gate(pool.starter());
    gate.setLimit(1, 2);
    QStringList log;
    // Counts how many copies of the waiting tasks exist: one reference here and one in each of a2
    // and b2 make 3, so the gate must not keep a second copy of a task.
    const auto token = std::make_shared<int>(0);
    gate.submit(0, [&log] { log.append("a1"); });
    gate.submit(0, [&log, token] { log.append("a2"); });
    gate.submit(1, [&log] { log.append("b1"); });
    gate.submit(1, [&log, token] { log.append("b2"); });
    QCOMPARE(token.use_count(), 3);

    gate.clear();
    QCOMPARE(gate.totalQueued(), 0);
    // clear reaches only what waits in the gate. The tasks already handed to the pool stay counted
    // until they end.
    QCOMPARE(gate.totalInFlight(), 2);
    QCOMPARE(token.use_count(), 1); // the dropped tasks are gone, not kept
    pool.runAll();
    QCOMPARE(log, QStringList({"a1", "b1"}));
    QCOMPARE(gate.totalInFlight(), 0);

    // The gate works on after a stop.
    gate.submit(0, [&log] { log.append("a3"); });
    pool.runAll();
    QCOMPARE(log.last(), QStringLiteral("a3"));
}

void TestSourceGate::dropSourceDropsOnlyThatSource()
{
    FakePool pool;
    SourceGate gate(pool.starter());
    gate.setLimit(1, 2);
    QStringList log;
    for (int i = 1; i <= 3; ++i) {
        gate.submit(0, [&log, i] { log.append(QStringLiteral("a%1").arg(i)); });
        gate.submit(1, [&log, i] { log.append(QStringLiteral("b%1").arg(i)); });
    }
    gate.dropSource(0);
    gate.dropSource(42); // unknown: nothing
    QCOMPARE(gate.queued(0), 0);
    // The task a1 is in the pool already, so it is left alone and still runs. The queue of source
    // 1 keeps both of its tasks.
    QCOMPARE(gate.inFlight(0), 1);
    QCOMPARE(gate.queued(1), 2);
    pool.runAll();
    QCOMPARE(log, QStringList({"a1", "b1", "b2", "b3"}));
}

void TestSourceGate::dropSourceCountsWeights()
{
    FakePool pool;
    SourceGate gate(pool.starter());
    gate.setLimit(1, 2);
    gate.submit(0, [] {});
    gate.submit(0, [] {}, 1);
    gate.submit(0, [] {}, 0);
    gate.submit(0, [] {});
    gate.submit(1, [] {});
    gate.submit(1, [] {});
    // The result is the sum of the weights dropped, not the number of tasks: 1 + 0 and 1 for the
    // task without a weight make 2 from three tasks. The source's first task was already with the
    // pool and is not included.
    QCOMPARE(gate.dropSource(0), 2); // the one in flight is not dropped
    QCOMPARE(gate.dropSource(0), 0);
    QCOMPARE(gate.dropSource(1), 1);
    QCOMPARE(gate.dropSource(9), 0);
}

// A pool that clears its queue destroys the jobs it had not started; each
// gives its place back, so the source is not stuck at its share for good.
void TestSourceGate::jobDroppedByThePoolGivesItsSlotBack()
{
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    FakePool pool;
    SourceGate gate(pool.starter(), &backoff);
    gate.setLimit(2, 2); // 2 per source
    QStringList log;
    for (int i = 1; i <= 3; ++i)
        gate.submit(0, [&log, i] { log.append(QStringLiteral("a%1").arg(i)); });
    QCOMPARE(gate.inFlight(0), 2);
    // Destroys two jobs that were not run, and their destruction alone must return both places to
    // the gate.
    pool.pending.clear();
    QCOMPARE(gate.inFlight(0), 0);
    // Nothing starts from the drop itself; the next pump starts the rest.
    QVERIFY(pool.pending.empty());
    gate.pump();
    pool.runAll();
    // The tasks a1 and a2 are lost with the pool's queue and are not started again; only a3 was
    // still waiting in the gate.
    QCOMPARE(log, QStringList({"a3"}));
    QCOMPARE(gate.totalInFlight(), 0);

    // A dropped probe frees the probe's place.
    failTimes(backoff, 1, 3, FetchOutcome::Http5xx);
    gate.submit(1, [&log] { log.append("b1"); });
    clock.now += 30000;
    gate.pump();
    QCOMPARE(int(pool.pending.size()), 1);
    // The probe is claimed as soon as the job is handed to the pool, before it runs. Dropping the
    // job must release that claim, or no later task of this source could start.
    QVERIFY(!backoff.canStart(1));
    pool.pending.clear();
    QVERIFY(backoff.canStart(1));
    QCOMPARE(gate.inFlight(1), 0);
}

void TestSourceGate::silentSourceStartsOneTaskAtATime()
{
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    FakePool pool;
    SourceGate gate(pool.starter(), &backoff);
    gate.setLimit(8, 2); // 8 per source
    QStringList log;
    gate.submit(0, [&log, &backoff] {
        log.append("a1");
        backoff.record(0, FetchOutcome::Timeout);
    });
    gate.submit(0, [&log, &backoff] {
        log.append("a2");
        backoff.record(0, FetchOutcome::Timeout);
    });
    for (int i = 3; i <= 5; ++i)
        gate.submit(0, [&log, &backoff, i] {
            log.append(QStringLiteral("a%1").arg(i));
            backoff.record(0, FetchOutcome::Ok);
        });
    // All five fit into the share of 8 and leave before anything is known about the source.
    // Silence found later does not call them back.
    QCOMPARE(gate.inFlight(0), 5);
    pool.run(0); // a1 times out: a2 to a5 are still out, nothing more starts
    QVERIFY(backoff.isSilent(0));
    gate.submit(0, [&log] { log.append("a6"); });
    gate.submit(0, [&log] { log.append("a7"); });
    // The end of a1 left four in flight, and a6 makes five. There is room up to 8, so it is the
    // silence and not the share that keeps a7 waiting.
    QCOMPARE(gate.inFlight(0), 5);
    QCOMPARE(gate.queued(0), 1); // a6 went as the probe
    // This is the second failure in a row, one short of a pause. The end of a2 frees no probe
    // place, since a6 is the probe.
    pool.run(0);                 // a2 times out too
    QCOMPARE(gate.queued(0), 1);
    // The answer comes from an ordinary task sent out earlier and not from the probe, and it still
    // ends the silence.
    pool.run(0); // a3 answers: the rest go at once
    QVERIFY(!backoff.isSilent(0));
    QCOMPARE(gate.queued(0), 0);
    pool.runAll();
    QCOMPARE(log, QStringList({"a1", "a2", "a3", "a4", "a5", "a6", "a7"}));
}

void TestSourceGate::unansweredSourceIsSilentWithoutAFailure()
{
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    FakePool pool;
    SourceGate gate(pool.starter(), &backoff);
    QStringList log;
    // No limit is set in this test, so it relies on the gate's initial share leaving room for a
    // second task beside a1.
    gate.submit(0, [&log] { log.append("a1"); }); // its request has no reply yet
    // Makes the source silent without an outcome: no failure is counted, no hold begins and no
    // event is queued.
    backoff.markSilent(0);
    QVERIFY(backoff.isSilent(0));
    QVERIFY(!backoff.isHeld(0));
    QCOMPARE(backoff.consecutiveFailures(0), 0);
    QVERIFY(backoff.takeEvents().empty());
    gate.submit(0, [&log, &backoff] {
        log.append("a2");
        backoff.record(0, FetchOutcome::Ok);
    });
    gate.submit(0, [&log] { log.append("a3"); });
    QCOMPARE(gate.queued(0), 1); // a2 went as the probe, a3 waits for its answer
    QVERIFY(!backoff.canStart(0));
    pool.run(0); // a1 ends without recording anything: still silent
    QVERIFY(backoff.isSilent(0));
    // The end of a1 must not release a3, because a1 was an ordinary start and the probe's place
    // belongs to a2.
    QCOMPARE(gate.queued(0), 1);
    pool.run(0); // a2 answers
    QVERIFY(!backoff.isSilent(0));
    QCOMPARE(gate.queued(0), 0);
    pool.runAll();
    QCOMPARE(log, QStringList({"a1", "a2", "a3"}));
}

void TestSourceGate::inlineStarterAndReentrantSubmit()
{
    // A starter that runs the job at once, and tasks that submit more work:
    // the gate must not hold its lock across either.
    SourceGate *gatePtr = nullptr;
    // With this starter a submit may run the task, and whatever its end sets off, before it
    // returns.
    SourceGate gate([](std::function<void()> job) { job(); });
    gatePtr = &gate;
    gate.setLimit(1, 2);
    QStringList log;
    gate.submit(0, [&log, gatePtr] {
        log.append("a1");
        // Source 0 is at its share of 1 while a1 runs, so this task waits until a1 has ended. The
        // one for source 1 has a free place and runs here, in the middle of a1.
        gatePtr->submit(0, [&log] { log.append("a1-follow"); });
        gatePtr->submit(1, [&log] { log.append("b-from-a1"); });
        log.append("a1-end");
    });
    gate.submit(0, [&log] { log.append("a2"); });
    QCOMPARE(log, QStringList({"a1", "b-from-a1", "a1-end", "a1-follow", "a2"}));
    QCOMPARE(gate.totalInFlight(), 0);
    QCOMPARE(gate.totalQueued(), 0);
}

void TestSourceGate::concurrentPool_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("ticked");

    // The share is 2 * 2 / 4 = 1 here, the one case in which the order within a source can be
    // checked, and 2 * 6 / 4 = 3 in the other row.
    QTest::newRow("one per source") << 2 << 4;
    QTest::newRow("three per source") << 6 << 4;
}

void TestSourceGate::concurrentPool()
{
    QFETCH(int, threads);
    QFETCH(int, ticked);
    constexpr int kSources = 4;
    constexpr int kPerSource = 300;

    FakeClock clock; // never moves: no source pauses here
    SourceBackoff backoff(clock.fn());
    // What the tasks of one source observe about themselves. The fields are atomic because several
    // workers update them at once when the share is above 1.
    struct Lane
    {
        std::atomic<int> running{0};
        std::atomic<int> peak{0};
        std::atomic<int> done{0};
        std::atomic<bool> outOfOrder{false};
        std::atomic<int> nextIndex{0};
    };
    Lane lanes[kSources];

    // Six workers are more than the share in either row, so a gate that let too many through would
    // show up in the peak.
    ThreadPool pool(6);
    SourceGate gate([&pool](std::function<void()> job) { pool.start(std::move(job)); },
                    &backoff);
    gate.setLimit(threads, ticked);
    const int cap = gate.limit();

    // Two submitters at once, each for its own two sources.
    std::vector<std::thread> submitters;
    for (int half = 0; half < 2; ++half) {
        // The index is captured by value because the loop changes it while the thread runs. The
        // rest is shared by reference and outlives the threads, which are joined below.
        submitters.emplace_back([&, half] {
            for (int i = 0; i < kPerSource; ++i) {
                for (int s = half * 2; s < half * 2 + 2; ++s) {
                    gate.submit(s, [&lanes, &backoff, s, i, cap] {
                        Lane &lane = lanes[s];
                        // fetch_add returns the value before the addition, so one more gives the
                        // number running including this task.
                        const int now = lane.running.fetch_add(1) + 1;
                        int peak = lane.peak.load();
                        // Raises the peak to now unless another task has already stored more. A
                        // failed exchange reloads peak, so the comparison is made again with the
                        // current value.
                        while (now > peak && !lane.peak.compare_exchange_weak(peak, now)) {
                        }
                        // With one at a time the start order must be the submit order.
                        if (cap == 1 && lane.nextIndex.exchange(i + 1) != i)
                            lane.outOfOrder.store(true);
                        // Gives other workers a chance to run while this task is still counted,
                        // which makes an overrun of the share more likely to be seen.
                        std::this_thread::yield();
                        backoff.record(s, FetchOutcome::Ok);
                        // Lowered before the task returns, and so before the gate can start a
                        // successor in its place; otherwise the peak could exceed the cap though
                        // the gate kept to it.
                        lane.running.fetch_sub(1);
                        lane.done.fetch_add(1);
                    });
                }
            }
        });
    }
    // The submitters are joined first: the pool can be idle for a moment between two submits, and
    // waitIdle would then return too early.
    for (std::thread &submitter : submitters)
        submitter.join();
    pool.waitIdle();

    // The checks come after the joins because a failed one returns from the test, and destroying a
    // std::thread that was not joined ends the program.
    for (int s = 0; s < kSources; ++s) {
        QCOMPARE(lanes[s].done.load(), kPerSource);
        QVERIFY2(lanes[s].peak.load() <= cap,
                 qPrintable(QStringLiteral("source %1 peak %2 cap %3")
                                .arg(s)
                                .arg(lanes[s].peak.load())
                                .arg(cap)));
        QVERIFY(!lanes[s].outOfOrder.load());
    }
    QCOMPARE(gate.totalInFlight(), 0);
    QCOMPARE(gate.totalQueued(), 0);
}

// Nobody reading the events must not let them grow without end: the oldest
// go first.
void TestSourceGate::unreadEventsKeepTheNewest()
{
    FakeClock clock;
    SourceBackoff backoff(clock.fn());
    // Each source gets a single 429 with a wait and so queues one Paused event, which makes 50
    // more than the queue holds.
    const int sources = SourceBackoff::kMaxQueuedEvents + 50;
    for (int source = 0; source < sources; ++source)
        backoff.record(source, FetchOutcome::Http429, 5000);
    const std::vector<BackoffEvent> events = backoff.takeEvents();
    QCOMPARE(int(events.size()), SourceBackoff::kMaxQueuedEvents);
    // Sources 0 to 49 were recorded first and their events are gone, so the oldest one kept
    // belongs to source 50.
    QCOMPARE(events.front().source, 50);
    QCOMPARE(events.back().source, sources - 1);
    for (const BackoffEvent &event : events)
        QCOMPARE(event.kind, BackoffEvent::Paused);
}

// Supplies a main with a QCoreApplication, so the tests need no display. The moc output is
// included after it because a class with Q_OBJECT is defined in this .cpp.
QTEST_GUILESS_MAIN(TestSourceGate)
#include "tst_sourcegate.moc"
