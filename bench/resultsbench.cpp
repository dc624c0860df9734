/*
 * Measures the results table in two stages and prints both. First a ResultsModel works alone over
 * a synthetic store, so its opening, sorting, filtering and batch costs stand without threads or
 * painting. Then a real window runs against a local fixture server: its store is filled right
 * after the start click, the GUI thread is watched with the table closed, the table is opened, and
 * the same run is watched again. Figures that have a limit also go to context.targets. If the
 * fixture cannot start, the model figures are already out and the window stage is skipped.
 */
#include "resultsbench.h"

#include "benchcontext.h"
#include "benchfixture.h"
#include "enginerun.h"
#include "enginetable.h"
#include "gapwatch.h"
#include "lockprobe.h"
#include "measure.h"
#include "resultsmodel.h"
#include "resultswindow.h"
#include "wordgenerator.h"
#include "zkg.h"
#include "zksoft.h"
#include "ui_resultswindow.h"
#include "ui_zksoft.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <functional>
#include <memory>
#include <mutex>

namespace {

// Both limits are wall time in milliseconds: the first for opening the table and for each sort,
// filter or batch, the second for the longest stall while a run goes on.
constexpr double kTargetMs = 1000.0;
constexpr double kGapTargetMs = 50.0;

double timedMs(const std::function<void()> &work)
{
    // One run on the calling thread, waits included and nothing averaged; 2,500,000 ns comes back
    // as 2.5.
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed() / 1e6;
}

// Words a run would add next: found under the seeds, with evidence.
void addWords(KeywordStore &store, const QStringList &seeds, int count, quint32 randomSeed)
{
    QRandomGenerator random(randomSeed);
    // Held over the whole batch, because insertFound() and addReplyEvidence() change the store,
    // and the latter expects its caller to hold this lock.
    std::lock_guard<std::mutex> lock(store.wordLock);
    // `added` moves only when the store accepts a word, so a repeated one is drawn again and the
    // batch has exactly `count` new words. The seeds must not be empty.
    for (int added = 0; added < count;) {
        const QString &seed = seeds.at(random.bounded(seeds.size()));
        WordMap::Id id = WordMap::kNoText;
        const QString word = seed + QStringLiteral("新词%1").arg(random.generate());
        if (store.insertFound(word, tWord{2, seed, seed, false}, &id)) {
            addReplyEvidence(store, id, random);
            ++added;
        }
    }
}

struct Timing
{
    QString what;
    double ms;
};

// The model alone: what opening, sorting, filtering and one batch cost.
QList<Timing> modelTimings(int words, int seedCount)
{
    // The fixed random seeds give the same words each time, so figures from two runs of the
    // benchmark can be compared.
    const QStringList seeds = makeSeeds(seedCount, 505);
    KeywordStore store;
    fillLikeARun(store, seeds, words, 11);
    QList<Timing> timings;
    ResultsModel model(store);
    // The label has to begin with "open": runResultsBench() tells the opening time from the other
    // timings by that prefix.
    timings.append({QStringLiteral("open: every word, sorted by 得分"), timedMs([&] { model.refresh(); })});
    const QList<QPair<ResultColumn, QString>> columns{
        {ResultColumn::Word, QStringLiteral("关键词")},      {ResultColumn::Root, QStringLiteral("原词")},
        {ResultColumn::Parent, QStringLiteral("上级")},      {ResultColumn::Layer, QStringLiteral("层")},
        {ResultColumn::SourceCount, QStringLiteral("来源数")}, {ResultColumn::BestPosition, QStringLiteral("最高排名")},
        {ResultColumn::Score, QStringLiteral("得分")}};
    for (const auto &column : columns) {
        timings.append({QStringLiteral("sort by %1").arg(column.second),
                        timedMs([&] { model.sort(int(column.first), Qt::DescendingOrder); })});
    }
    // Back to score order, untimed, so that the filters and the batch are measured under the order
    // that the batch's label names.
    model.sort(int(ResultColumn::Score), Qt::DescendingOrder);
    // `what` gets the number of rows shown afterwards.
    const auto filterBy = [&](const QString &what, const tResultsFilter &filter) {
        // Counting the shown rows and building the label stay outside the clock.
        const double ms = timedMs([&] { model.setFilter(filter); });
        timings.append({what.arg(model.shownCount()), ms});
    };
    tResultsFilter filter;
    filter.text = QStringLiteral("推荐");
    filterBy(QStringLiteral("filter: contains 推荐 (%1 shown)"), filter);
    filter.regex = true;
    filter.text = QStringLiteral("^(iphone|pro).*[0-9]");
    filterBy(QStringLiteral("filter: expression ^(iphone|pro).*[0-9] (%1 shown)"), filter);
    // A fresh filter, so that neither the text nor the expression flag of the step before narrows
    // this one.
    filter = tResultsFilter();
    filter.minSources = 3;
    filterBy(QStringLiteral("filter: at least 3 sources (%1 shown)"), filter);
    filter = tResultsFilter();
    filter.oneSeed = true;
    filter.seed = seeds.first();
    filter.minLayer = 3;
    filterBy(QStringLiteral("filter: one seed, layer 3 on (%1 shown)"), filter);
    // Without a filter the new words are not held back from the table. Clearing it and adding the
    // words are not timed, just the refresh that takes them in.
    model.setFilter(tResultsFilter());
    addWords(store, seeds, 10000, 99);
    timings.append({QStringLiteral("a batch of 10,000 new words, sorted in by 得分"), timedMs([&] { model.refresh(); })});
    return timings;
}

} // namespace

void runResultsBench(BenchContext &context)
{
    const BenchOptions &options = context.options;
    printHeading(QStringLiteral("Results window (%1 words; then following a run of %2 threads, %3 ms fixture "
                                "latency, for %4 s from 1.5 s after its start)")
                     .arg(options.resultsWords).arg(options.resultsThreads).arg(options.latencyMs)
                     .arg(options.resultsSeconds));

    double slowest = 0;
    QList<QStringList> table;
    for (const Timing &timing : modelTimings(options.resultsWords, options.seeds)) {
        table.append({timing.what, fixed(timing.ms, 0) + QStringLiteral(" ms")});
        // Anything that is not the opening, the batch of new words included, competes for the
        // slowest figure; the opening has a target of its own.
        if (!timing.what.startsWith(QLatin1String("open")))
            slowest = qMax(slowest, timing.ms);
        else
            context.targets.add(QStringLiteral("results table, open at %1 words").arg(options.resultsWords),
                                fixed(timing.ms, 0) + QStringLiteral(" ms"),
                                QStringLiteral("< %1 ms").arg(kTargetMs), timing.ms < kTargetMs);
    }
    printTable({QStringLiteral("the model alone"), QStringLiteral("wall time")}, table);
    context.targets.add(QStringLiteral("results table, slowest sort or filter at %1 words").arg(options.resultsWords),
                        fixed(slowest, 0) + QStringLiteral(" ms"), QStringLiteral("< %1 ms").arg(kTargetMs),
                        slowest < kTargetMs);

    // Started without https, so no certificate is passed, and with the configured latency for its
    // replies.
    BenchFixture fixture;
    QString error;
    if (!fixture.start(options, false, nullptr, options.latencyMs, &error)) {
        printNote(QStringLiteral("window skipped: ") + error);
        return;
    }
    ZKG *hub = ZKG::instance();
    // Done before the window exists and the run starts, so that the engines' host settings already
    // name the local fixture instead of the real services.
    for (const auto &setting : engineSettingDefaults())
        if (setting.first.endsWith(QLatin1String(".host")))
            hub->writeSetting(setting.first, fixture.baseUrl());

    // At least one seed, since fillLikeARun() picks from this list and cannot work with an empty
    // one.
    const QStringList seeds = makeSeeds(qMax(1, options.seeds), 505);
    auto window = std::make_unique<zksoft>();
    window->show();
    window->ui->edt_thread->setText(QString::number(options.resultsThreads));
    // Never below a million: 300,000 words still give 1,000,000 here, while 2,000,000 words give
    // 2,000,000.
    window->ui->edt_cinum->setText(QString::number(qMax(1000000, options.resultsWords)));
    window->ui->edt_shendu->setText(QStringLiteral("2"));
    window->ui->mm_ci->setPlainText(seeds.join(QLatin1Char('\n')));
    runEventLoopFor(300);

    // As in the gui section: the run starts, the store is filled to its
    // size before the first tick, so the run works on a full store.
    QElapsedTimer sinceStart;
    // Started before the click, so the click and the fill count towards the 1.5 s waited for
    // below.
    sinceStart.start();
    window->ui->btn_go->click();
    // The fill runs on this thread without going back to the event loop, which is what keeps a
    // tick from coming in between. It takes wordLock itself, so the lock must not be held here.
    fillLikeARun(window->store, seeds, options.resultsWords, 11);

    // Watched from half a second after the run's first tick: that tick
    // starts the pool's threads, which the gui section measures already.
    if (sinceStart.elapsed() < 1500)
        runEventLoopFor(int(1500 - sinceStart.elapsed()));

    // The same run watched first with the table closed, then following it:
    // what the machine and the run cost the window, and what the table adds.
    struct Watched
    {
        double gapMs = 0;
        double gapAt = 0;
        // Little CPU time in a long gap means that the thread was waiting, not working.
        double gapCpuMs = 0;
        int slowGaps = 0;
        double lockMs = 0;
        std::int64_t guiCpuNs = 0;
    };
    // Must be called on the GUI thread: it runs the event loop there, and threadCpuNanos() is read
    // before and after to get the CPU time spent. The gap watch and the lock probe cover the same
    // stretch, so a long gap can be set beside the longest lock wait.
    const auto watchFor = [&](double seconds) {
        GapWatch watch;
        LockProbe probe(window->store.wordLock);
        const std::int64_t cpuBefore = threadCpuNanos();
        watch.start();
        probe.start();
        runEventLoopFor(int(seconds * 1000));
        probe.stop();
        watch.stop();
        return Watched{watch.longestMs(), watch.longestAt(), watch.longestCpuMs(), watch.slowGaps(),
                       probe.longestWaitMs(), threadCpuNanos() - cpuBefore};
    };
    const double half = options.resultsSeconds / 2;
    const Watched closed = watchFor(half);

    // Opening: the click until the table is built and painted.
    const double openMs = timedMs([&] {
        // processEvents() handles what the click queued, and repaint() paints at once instead of
        // posting an update, so the clock stops after the painting.
        window->ui->btn_results->click();
        QApplication::processEvents();
        window->results()->repaint();
    });
    ResultsWindow *results = window->results();
    // Taken before the second watch, so that the difference afterwards is what joined meanwhile:
    // 1,000,000 rows growing to 1,012,000 gives 12,000.
    const int shownAtOpen = results->model()->shownCount();
    const Watched following = watchFor(half);
    const int joined = results->model()->shownCount() - shownAtOpen;

    // The second click on the same button ends the run. The event loop keeps turning while the
    // pool's threads finish, and after about 30 s the wait is given up.
    window->ui->btn_go->click();
    for (int waited = 0; window->pool.activeThreadCount() > 0 && waited < 30000; waited += 100)
        runEventLoopFor(100);

    // The last column is CPU time per second watched: 1.5e9 ns over a half of 5 s shows as 300
    // ms/s.
    const auto row = [&](const QString &what, const Watched &w) {
        return QStringList{what, fixed(w.gapMs, 1) + QStringLiteral(" ms"), fixed(w.gapAt, 2) + QStringLiteral(" s"),
                           fixed(w.gapCpuMs, 1) + QStringLiteral(" ms"), QString::number(w.slowGaps),
                           fixed(w.lockMs, 1) + QStringLiteral(" ms"),
                           fixed(w.guiCpuNs / 1e6 / half, 0) + QStringLiteral(" ms/s")};
    };
    printNote(QStringLiteral("opened at %1 words: %2 ms from the click to the painted table; %3 rows joined "
                             "while following")
                  .arg(shownAtOpen).arg(fixed(openMs, 0)).arg(joined));
    printTable({QStringLiteral("while the run goes on"), QStringLiteral("longest gap"), QStringLiteral("began at"),
                QStringLiteral("GUI CPU in it"), QStringLiteral("gaps > %1 ms").arg(GapWatch::kSlowMs),
                QStringLiteral("wordLock wait"), QStringLiteral("GUI CPU")},
               {row(QStringLiteral("table closed, %1 s").arg(half), closed),
                row(QStringLiteral("table following, %1 s").arg(half), following)});
    context.targets.add(QStringLiteral("results window, open at %1 words").arg(shownAtOpen),
                        fixed(openMs, 0) + QStringLiteral(" ms"), QStringLiteral("< %1 ms").arg(kTargetMs),
                        openMs < kTargetMs);
    // A stall is the longer of the two waits: a gap of 32 ms and a lock wait of 41 ms count as 41
    // ms, which is within the limit. The figure for the closed table is shown for comparison and
    // does not decide.
    const double worst = qMax(following.gapMs, following.lockMs);
    context.targets.add(QStringLiteral("results window following %1 threads, longest stall").arg(options.resultsThreads),
                        fixed(worst, 1) + QStringLiteral(" ms (closed: %1 ms)").arg(fixed(qMax(closed.gapMs, closed.lockMs), 1)),
                        QStringLiteral("< %1 ms").arg(kGapTargetMs), worst < kGapTargetMs);
    // The window, with its store and pool, goes while the fixture that answers its requests still
    // exists.
    window.reset();
}
