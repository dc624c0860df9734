/*
 * Drives the real window against the local fixture and records how long its event loop stalls and
 * how long a second thread waits for the store's lock. For each store size a new window is set up
 * through its own input fields, started, filled and watched; the largest size also goes through
 * both exports. Each watch becomes one row, and the rows are turned into the table and the targets
 * at the end. The whole bench runs on the GUI thread, so events are served only where it runs the
 * loop itself or where the window does so within a click.
 */
#include "guibench.h"

#include "benchcontext.h"
#include "benchfixture.h"
#include "enginerun.h"
#include "enginetable.h"
#include "gapwatch.h"
#include "keywordstore.h"
#include "lockprobe.h"
#include "measure.h"
#include "wordgenerator.h"
#include "zkg.h"
#include "zksoft.h"
#include "ui_zksoft.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

constexpr double kGapTargetMs = 50.0;

// Filled by position in watchExport and in runGuiBench, so the order of the fields matters:
// swapping two of the doubles would still compile and would put figures under the wrong heading.
struct Row
{
    QString what;
    QString detail;
    double longestMs = 0;
    double longestAt = 0;
    double longestCpuMs = 0;
    int slowGaps = 0;
    double lockWaitMs = 0;
};

// Clicks an export button and watches the loop until the click returns.
Row watchExport(QPushButton *button, KeywordStore &store, const QString &path, const QString &label)
{
    GapWatch watch;
    LockProbe probe(store.wordLock);
    QElapsedTimer clock;
    watch.start();
    probe.start();
    clock.start();
    // The click runs the connected slots before it returns. If they never run the event loop, the
    // timer cannot fire meanwhile, and the closing tick in watch.stop() records the whole pause.
    button->click();
    // Taken before the probe and the watch are stopped, so stopping them does not lengthen the
    // export time.
    const double seconds = clock.nsecsElapsed() / 1e9;
    probe.stop();
    watch.stop();
    const QFileInfo file(path);
    // The file itself is the sign of success here, as the click returns no result.
    const QString detail = file.exists()
        ? QStringLiteral("%1 s, %2 MiB").arg(fixed(seconds, 2), fixed(file.size() / 1048576.0, 1))
        : QStringLiteral("%1 s, NO FILE").arg(fixed(seconds, 2));
    return {label, detail, watch.longestMs(), watch.longestAt(), watch.longestCpuMs(), watch.slowGaps(),
            probe.longestWaitMs()};
}

} // namespace

void runGuiBench(BenchContext &context)
{
    const BenchOptions &options = context.options;
    QList<int> sizes = options.guiWords;
    // Puts the largest size last, which is the one the exports are run on.
    std::sort(sizes.begin(), sizes.end());
    printHeading(QStringLiteral("Window responsiveness (zksoft on %1, %2 threads, %3 ms fixture latency, "
                                "%4 s per run)")
                     .arg(QGuiApplication::platformName()).arg(options.guiThreads).arg(options.latencyMs)
                     .arg(options.guiSeconds));
    printNote(QStringLiteral("gap: longest time between two timeouts of a %1 ms timer on the GUI thread; "
                             "began at: seconds into the watch (the run's first tick is at about 0.05 s); "
                             "GUI CPU in it: near the gap when the GUI thread worked, near 0 when it waited; "
                             "wordLock wait: longest wait of a thread taking the store's lock every ms")
                  .arg(GapWatch::kIntervalMs));

    BenchFixture fixture;
    QString error;
    if (!fixture.start(options, false, nullptr, options.latencyMs, &error)) {
        printNote(QStringLiteral("skipped: ") + error);
        return;
    }
    ZKG *hub = ZKG::instance();
    // Points each setting that ends in ".host" to the fixture, so the windows built below send
    // their requests there.
    for (const auto &setting : engineSettingDefaults())
        if (setting.first.endsWith(QLatin1String(".host")))
            hub->writeSetting(setting.first, fixture.baseUrl());
    QTemporaryDir exportDir;
    // The function drops its first argument and joins the file name to the temporary directory.
    // The export checks below look for their files there.
    hub->runScript(QStringLiteral("function pinjie(d, f) return '%1/' .. f end").arg(exportDir.path()));

    QList<Row> rows;
    for (int size : sizes) {
        // One seed for ten words, at most options.seeds and at least one: with 500 allowed, size
        // 2000 gives 200 seeds, and size 5 gives 1 instead of 0.
        const QStringList seeds = makeSeeds(qMax(1, qMin(options.seeds, size / 10)), 505);
        auto window = std::make_unique<zksoft>();
        window->show();
        window->ui->edt_thread->setText(QString::number(options.guiThreads));
        // Never below a million, and raised with the size, so the number entered is not smaller
        // than the store to be filled.
        window->ui->edt_cinum->setText(QString::number(qMax(1000000, size)));
        window->ui->edt_shendu->setText(QStringLiteral("2"));
        window->ui->mm_ci->setPlainText(seeds.join(QLatin1Char('\n')));
        // Lets the new window show and settle before the run starts, so that work does not fall
        // into the watch.
        runEventLoopFor(300);

        // The run starts from the seeds; the store is then filled to its
        // size before the first tick, so the run works on a full store.
        QElapsedTimer sinceStart;
        sinceStart.start();
        window->ui->btn_go->click();
        fillLikeARun(window->store, seeds, size, 11);
        // The first tick comes a second after the start: watch it for
        // every size, however long the filling took.
        if (sinceStart.elapsed() < 950)
            runEventLoopFor(int(950 - sinceStart.elapsed()));
        int stored = 0;
        {
            // The run is already going and may be adding words from other threads, so the size is
            // read under the lock.
            std::lock_guard<std::mutex> lock(window->store.wordLock);
            stored = window->store.size();
        }

        GapWatch watch;
        LockProbe probe(window->store.wordLock);
        // The engine's totals count from before the watch; taking them here and subtracting leaves
        // only the requests finished while watching.
        const RunTotals before = runTotals(window->engine);
        QElapsedTimer clock;
        watch.start();
        probe.start();
        clock.start();
        runEventLoopFor(int(options.guiSeconds * 1000));
        probe.stop();
        watch.stop();
        const RunTotals done = runTotals(window->engine) - before;
        const double seconds = clock.nsecsElapsed() / 1e9;
        rows.append({QStringLiteral("run, %1 words").arg(stored),
                     QStringLiteral("%1 req/s, %2 failed").arg(fixed(done.requests / seconds, 0)).arg(done.failures),
                     watch.longestMs(), watch.longestAt(), watch.longestCpuMs(), watch.slowGaps(),
                     probe.longestWaitMs()});

        // Compared by value, so a largest size listed twice has its exports measured twice.
        if (size == sizes.last()) {
            // The exports of a finished run: stop, and let the last replies in.
            window->ui->btn_go->click();
            // Waits up to 30 seconds in steps of 100 ms. The event loop keeps running meanwhile,
            // so replies that need the GUI thread can still be handled.
            for (int waited = 0; window->pool.activeThreadCount() > 0 && waited < 30000; waited += 100)
                runEventLoopFor(100);
            // The file name is expected to be the button's text plus the extension. If the two no
            // longer agree, the row says NO FILE even though an export was written.
            const QString text = exportDir.filePath(window->ui->btn_save->text() + QStringLiteral(".txt"));
            rows.append(watchExport(window->ui->btn_save, window->store, text,
                                    QStringLiteral("text export, %1 words").arg(stored)));
            const QString book = exportDir.filePath(window->ui->btn_saveXls->text() + QStringLiteral(".xlsx"));
            rows.append(watchExport(window->ui->btn_saveXls, window->store, book,
                                    QStringLiteral("workbook export, %1 words").arg(stored)));
        }
        // Destroys the window with its engine and store before the next size is set up, so two
        // runs do not compete for memory and cores.
        window.reset();
    }

    QList<QStringList> table;
    for (const Row &row : rows) {
        table.append({row.what, row.detail, fixed(row.longestMs, 1) + QStringLiteral(" ms"),
                      fixed(row.longestAt, 2) + QStringLiteral(" s"), fixed(row.longestCpuMs, 1) + QStringLiteral(" ms"),
                      QString::number(row.slowGaps), fixed(row.lockWaitMs, 1) + QStringLiteral(" ms")});
        // A lock wait is a gap the GUI thread has whenever it asks for the
        // lock at that moment: the watched run may just not have asked.
        const bool lockWorse = row.lockWaitMs > row.longestMs;
        // A gap of 20 ms with a lock wait of 70 ms counts as 70 and misses the target of 50,
        // though the watched loop itself never paused that long.
        const double worst = lockWorse ? row.lockWaitMs : row.longestMs;
        context.targets.add(QStringLiteral("window stall, ") + row.what,
                            fixed(worst, 1) + (lockWorse ? QStringLiteral(" ms (wordLock)") : QStringLiteral(" ms (gap)")),
                            QStringLiteral("< %1 ms").arg(kGapTargetMs), worst < kGapTargetMs);
    }
    printTable({QStringLiteral("while"), QStringLiteral(""), QStringLiteral("longest gap"),
                QStringLiteral("began at"), QStringLiteral("GUI CPU in it"),
                QStringLiteral("gaps > %1 ms").arg(GapWatch::kSlowMs), QStringLiteral("wordLock wait")},
               table);
}
