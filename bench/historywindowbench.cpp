/*
 * Measures what keeping a history costs a running harvest and how long the history dialog takes to
 * open over a large file. The first part runs the engine against the local fixture, alternately
 * with and without a HistoryWriter attached, and compares the request rates. The second fills a
 * file with many small runs and a big one, closes the writer, and times new dialogs on that file.
 * Both add their verdicts to the targets in the shared context and keep their files in temporary
 * folders of their own.
 */
#include "historywindowbench.h"

#include "benchcontext.h"
#include "benchfixture.h"
#include "enginerun.h"
#include "harvestengine.h"
#include "historydialog.h"
#include "historywriter.h"
#include "measure.h"
#include "wordgenerator.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>

namespace {

constexpr int kQuota = 1000000;
// With the history on, a harvest may lose at most 3% of its request rate.
constexpr double kRateTarget = 0.97;
constexpr double kOpenTargetSeconds = 1.0;
constexpr int kOpenRounds = 5;
constexpr int kFlushMs = 600000;

// One harvest measured in the steady window; with a path, written to a
// history file there.
WindowResult harvestOnce(const BenchOptions &options, BenchFixture &fixture, int threads,
                         const QString &historyPath, qint64 *stored)
{
    // Each thread completes one request per latency: 50 threads at 200 ms make 250 a second.
    // Without latency there is no such bound, so 2000 stands in. The figure only serves to choose
    // the number of seeds.
    const double ideal = options.latencyMs > 0 ? threads * 1000.0 / options.latencyMs : 2000.0;
    const QStringList seeds = makeSeeds(seedsToLast(ideal, options.windowEnd, 27), 211);
    // Declared outside the engine's block, so the engine is destroyed first and its pointer to the
    // writer stays valid throughout. With the history off it stays empty and the engine is given
    // null.
    std::unique_ptr<HistoryWriter> writer;
    if (!historyPath.isEmpty()) {
        writer = std::make_unique<HistoryWriter>(historyPath);
        writer->start();
    }
    WindowResult result;
    {
        HarvestEngine engine;
        engine.setHistoryWriter(writer.get());
        prepareEngine(engine, fixture.engines(), threads, kQuota, 1);
        result = measureWindow(engine, seeds, options.windowStart, options.windowEnd,
                               [&fixture] { return fixture.cpuSeconds(); });
        if (writer) {
            // The flush comes first so that the run can have its number when it is asked for.
            // Without a number the stored count is 0, whatever the engine found.
            writer->flush(kFlushMs);
            *stored = writer->runId(engine.historyTicket()) > 0 ? engine.figures().words : 0;
        }
    }
    return result;
}

// The big run: seeds, then words under them, found in order.
void writeBigRun(HistoryWriter &writer, int words, int seeds)
{
    HistoryRunStart start;
    start.seeds = makeSeeds(seeds, 17);
    const HistoryTicket ticket = writer.startRun(start);
    QVector<HistoryWord> batch;
    for (int i = 0; i < words; ++i) {
        HistoryWord word;
        word.id = quint32(i);
        // With 1,000 seeds, word 2500 gets layer 2 + 2 % 5 = 4, root 500 and parent 1500. Layers
        // below the seeds cycle from 2 to 6.
        word.layer = i < seeds ? 1 : 2 + (i / seeds) % 5;
        if (i >= seeds) {
            // Both numbers are lower than the word's own, so a parent and a root are handed over
            // before the words under them.
            word.root = quint32(i % seeds);
            word.parent = quint32(i - seeds);
        }
        word.text = i < seeds ? start.seeds.at(i)
                              : start.seeds.at(i % seeds) + QStringLiteral(" 词%1").arg(i);
        batch.append(word);
        if (batch.size() == 4096) {
            writer.addWords(ticket, batch);
            batch.clear();
        }
    }
    // Hands over what is left after the last full batch of 4096, which has to happen before the
    // run is ended.
    writer.addWords(ticket, batch);
    writer.setTotals(ticket, words, words / 50);
    writer.endRun(ticket, HistoryRunStatus::Finished);
}

// Sums two rounds of each kind. Alternating them spreads a slow drift of the machine over both
// sides, where running one kind after the other would favour one of them.
void benchHarvestRate(BenchContext &context)
{
    const BenchOptions &options = context.options;
    const int threads = options.historyThreads;
    printHeading(QStringLiteral("Harvest with and without the history (http, %1 threads, %2 ms fixture "
                                "latency, depth 1, window %3-%4 s after start)")
                     .arg(threads).arg(options.latencyMs).arg(options.windowStart).arg(options.windowEnd));
    printNote(QStringLiteral("off and on alternate, twice each; ratio: the sum of the history-on rates ÷ "
                             "the sum of the history-off rates"));
    BenchFixture fixture;
    QString error;
    if (!fixture.start(options, false, nullptr, options.latencyMs, &error)) {
        printNote(QStringLiteral("skipped: ") + error);
        return;
    }
    QTemporaryDir dir;
    QList<QStringList> rows;
    double offSum = 0;
    double onSum = 0;
    for (int round = 0; round < 4; ++round) {
        // Rounds 1 and 3 write a history, each to a new file, so the second does not meet the
        // words of the first.
        const bool on = round % 2 == 1;
        qint64 stored = 0;
        const QString path = on ? dir.filePath(QStringLiteral("harvest-%1.sqlite").arg(round)) : QString();
        const WindowResult r = harvestOnce(options, fixture, threads, path, &stored);
        (on ? onSum : offSum) += r.requestRate();
        rows << QStringList{on ? QStringLiteral("on") : QStringLiteral("off"), fixed(r.requestRate(), 1),
                            fixed(r.done.newWords / qMax(r.seconds, 1e-9), 0),
                            fixed(r.cpuMsPerRequest(), 2) + QStringLiteral(" ms"),
                            on ? QString::number(stored) : QStringLiteral("-"),
                            QString::number(r.done.failures)
                                + (r.endedEarly ? QStringLiteral(" (ran out)") : QString())};
    }
    printTable({QStringLiteral("history"), QStringLiteral("req/s"), QStringLiteral("new words/s"),
                QStringLiteral("CPU/req"), QStringLiteral("words in file"), QStringLiteral("failed")},
               rows);
    // Rates of 240 and 250 without and 238 and 245 with the history give 483 ÷ 490 = 0.986, which
    // passes. If nothing was measured without it, the ratio is 0 and the target is missed.
    const double ratio = offSum > 0 ? onSum / offSum : 0;
    printFigure(QStringLiteral("rate with history ÷ without"), fixed(ratio, 3));
    context.targets.add(QStringLiteral("harvest rate with history ÷ without, %1 threads").arg(threads),
                        fixed(ratio, 3), QStringLiteral(">= %1").arg(kRateTarget), ratio >= kRateTarget);
}

void benchDialogOpening(BenchContext &context)
{
    const BenchOptions &options = context.options;
    // The big run is one of the total, so 200 runs mean 199 small ones. A total of zero still
    // leaves the big run.
    const int smallRuns = qMax(0, options.historyRuns - 1);
    printHeading(QStringLiteral("History dialog over %1 runs, one of %2 words")
                     .arg(smallRuns + 1).arg(options.historyWords));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dialog.sqlite"));
    QElapsedTimer clock;
    clock.start();
    {
        // The block ends the writer's life before any dialog opens the file, so no writing
        // competes with the timing.
        HistoryWriter::Limits limits;
        limits.fullWaitMs = kFlushMs; // handed faster than any harvest finds words
        HistoryWriter writer(path, limits);
        writer.start();
        for (int r = 0; r < smallRuns; ++r) {
            HistoryRunStart start;
            start.seeds = makeSeeds(3, quint32(1000 + r));
            const HistoryTicket ticket = writer.startRun(start);
            QVector<HistoryWord> words;
            for (int i = 0; i < 200; ++i) {
                HistoryWord word;
                word.id = quint32(i);
                word.layer = 2;
                word.text = start.seeds.at(i % 3) + QStringLiteral(" %1").arg(i);
                words.append(word);
            }
            writer.addWords(ticket, words);
            writer.endRun(ticket, HistoryRunStatus::Finished);
        }
        writeBigRun(writer, options.historyWords, 1000);
        // Without a complete file the opening times would mean little, so this part stops here and
        // adds no target.
        if (!writer.flush(kFlushMs)) {
            printNote(QStringLiteral("the file could not be written: ") + writer.failure());
            return;
        }
    }
    printFigure(QStringLiteral("file written in"), fixed(clock.nsecsElapsed() / 1e9, 1) + QStringLiteral(" s"));

    // Made, listed and shown, as the 历史 button does, each time a new dialog.
    QVector<double> times;
    int rows = 0;
    for (int round = 0; round < kOpenRounds; ++round) {
        clock.restart();
        // Events are processed within the timed span, so it covers the work of showing the window
        // and not just the call to show(). The dialog is destroyed after the clock is read, so
        // closing it is not counted.
        HistoryDialog dialog(path);
        dialog.show();
        QApplication::processEvents();
        times.append(clock.nsecsElapsed() / 1e9);
        rows = dialog.model()->rowCount();
    }
    // Sorted, the middle one of five is the median and the last the slowest. The target is judged
    // by the slowest, so a single slow opening is enough to miss it.
    std::sort(times.begin(), times.end());
    printFigure(QStringLiteral("open, list %1 runs and show (median of %2, slowest)").arg(rows).arg(kOpenRounds),
                fixed(times.at(times.size() / 2) * 1000, 1) + QStringLiteral(" ms, ")
                    + fixed(times.last() * 1000, 1) + QStringLiteral(" ms"));
    context.targets.add(QStringLiteral("history dialog open, %1 runs, one of %2 words").arg(rows).arg(options.historyWords),
                        fixed(times.last(), 3) + QStringLiteral(" s"),
                        QStringLiteral("< %1 s").arg(kOpenTargetSeconds), times.last() < kOpenTargetSeconds);
}

} // namespace

void runHistoryWindowBench(BenchContext &context)
{
    benchHarvestRate(context);
    benchDialogOpening(context);
}
