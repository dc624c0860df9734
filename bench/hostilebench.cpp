/*
 * Finds out how much memory the window takes and how long it needs to close while a fixture
 * answers in a chosen mode. The same entry function serves two processes: the parent starts this
 * program again for a mode, and the child, told apart by a flag in its options, runs one real
 * window and prints one tagged row. The parent reads that row back into a HostileRun and turns it
 * into table cells and targets. The row's writer and its reader must therefore agree on the order
 * and number of fields.
 */
#include "hostilebench.h"

#include "benchcontext.h"
#include "benchfixture.h"
#include "enginerun.h"
#include "enginetable.h"
#include "httprequest.h"
#include "measure.h"
#include "requesturl.h"
#include "wordgenerator.h"
#include "zkg.h"
#include "zksoft.h"
#include "ui_zksoft.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>
#include <memory>

namespace {

// Both bounds are strict: a figure equal to its bound misses the target.
constexpr double kPeakTargetMiB = 400.0;
constexpr double kCloseTargetSeconds = 2.0;
// The first tick comes a second after the start.
constexpr qint64 kFirstBusyLookMs = 1500;

// Forgets the peak resident size so far; false when the kernel does not let us.
bool resetPeakResident()
{
    // The value 5 makes Linux set VmHWM back to the current resident size, so that what was used
    // before the start no longer counts.
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// Peak resident size since the last reset (VmHWM), in bytes; -1 when unknown.
std::int64_t peakResidentBytes()
{
    // The line gives kilobytes after padding: "VmHWM:  204800 kB" loses its label and blanks, the
    // first field is 204800, and times 1024 that is 209715200 bytes, or 200 MiB.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

double mebibytes(std::int64_t bytes)
{
    return bytes / 1048576.0;
}

// What one child process measured, as it prints it on one line.
struct HostileRun
{
    // Negative values mean "not measured". A closeSeconds below zero is also how the parent learns
    // that the child never got to run a window.
    std::int64_t residentBefore = -1;
    std::int64_t peak = -1;
    double closeSeconds = -1;
    double closedAt = 0; // seconds after the start
    int busyAtClose = 0;
    qint64 requests = 0;
    qint64 failures = 0;
    qint64 tooBig = 0;
};

// Marks the one line the parent wants, so that other output of the child on stdout is passed over.
const QString kRowTag = QStringLiteral("hostile-row");

QString rowLine(const HostileRun &run)
{
    // Nine fields with the tag, in the order parseRow reads them. Rounding keeps the sign, so an
    // unmeasured close goes out as "-1.000" and is still negative when read back.
    return QStringList{kRowTag, QString::number(run.residentBefore), QString::number(run.peak),
                       QString::number(run.closeSeconds, 'f', 3), QString::number(run.closedAt, 'f', 2),
                       QString::number(run.busyAtClose), QString::number(run.requests),
                       QString::number(run.failures), QString::number(run.tooBig)}
        .join(QLatin1Char('\t'));
}

bool parseRow(const QString &line, HostileRun *run)
{
    const QStringList fields = line.trimmed().split(QLatin1Char('\t'));
    // A line that fails this check leaves run untouched. Past it, a field that is not a number
    // reads as 0 and is not refused.
    if (fields.size() != 9 || fields.at(0) != kRowTag)
        return false;
    run->residentBefore = fields.at(1).toLongLong();
    run->peak = fields.at(2).toLongLong();
    run->closeSeconds = fields.at(3).toDouble();
    run->closedAt = fields.at(4).toDouble();
    run->busyAtClose = fields.at(5).toInt();
    run->requests = fields.at(6).toLongLong();
    run->failures = fields.at(7).toLongLong();
    run->tooBig = fields.at(8).toLongLong();
    return true;
}

// One request in the mode first: the fixture makes its gzip bomb on first use.
void warmUp(const BenchFixture &fixture)
{
    const QString url = buildRequestUrl(fixture.engines().first().url, QStringLiteral("warm"),
                                        QDateTime::currentMSecsSinceEpoch(),
                                        QDateTime::currentSecsSinceEpoch());
    HttpRequest request;
    // The small cap keeps a huge body out of this process before its resident size is read; the
    // reply itself is not used.
    request.setMaxBodyBytes(1024);
    request.get(url);
}

HostileRun measureWindow(const BenchOptions &options, const QStringList &seeds)
{
    HostileRun run;
    auto window = std::make_unique<zksoft>();
    window->show();
    window->ui->edt_thread->setText(QString::number(options.hostileThreads));
    window->ui->edt_cinum->setText(QStringLiteral("1000000"));
    window->ui->edt_shendu->setText(QStringLiteral("1"));
    window->ui->mm_ci->setPlainText(seeds.join(QLatin1Char('\n')));
    // Lets the window show itself and settle, so that this work falls before the baseline and
    // outside the peak.
    runEventLoopFor(300);

    run.residentBefore = residentBytes();
    const bool peakKnown = resetPeakResident();
    QElapsedTimer sinceStart;
    sinceStart.start();
    window->ui->btn_go->click();
    const qint64 endMs = qint64(options.hostileSeconds * 1000);
    if (options.hostileCloseBusy) {
        // The worst moment to close: every thread in a transfer, once the
        // first tick has had time to fill the pool.
        runEventLoopFor(int(kFirstBusyLookMs));
        // Looks again every 10 ms until the pool is full or the time is up. With a run of 1 s the
        // limit has already passed after the first look, so the close comes at about 1.5 s.
        while (sinceStart.elapsed() < endMs
               && window->pool.activeThreadCount() < options.hostileThreads)
            runEventLoopFor(10);
    } else {
        runEventLoopFor(int(endMs));
    }
    run.closedAt = sinceStart.elapsed() / 1000.0;

    // Everything wanted from the window and its engine has to be read here, before the reset below
    // destroys them.
    run.busyAtClose = window->pool.activeThreadCount();
    const RunTotals totals = runTotals(window->engine);
    run.requests = totals.requests;
    run.failures = totals.failures;
    for (int i = 0; i < window->engine.sources().size(); ++i)
        run.tooBig += window->engine.health.snapshot(i).run.count(FetchOutcome::TooBig);
    QElapsedTimer clock;
    clock.start();
    window->close();
    // Destroying the window by hand puts its destructor inside the timed stretch; left to the end
    // of the function it would go unmeasured.
    window.reset();
    run.closeSeconds = clock.nsecsElapsed() / 1e9;
    // Read after the window is gone, so memory taken during the close counts too. Without a
    // successful reset the mark could stem from before the start, and is reported as unknown.
    run.peak = peakKnown ? peakResidentBytes() : -1;
    return run;
}

// The child's side: one mode in this fresh process, one line on stdout.
void measureOneMode(const BenchOptions &options)
{
    HostileRun run;
    BenchFixture fixture;
    QString error;
    if (fixture.start(options, false, nullptr, 0, &error)) {
        ZKG *hub = ZKG::instance();
        // Points each source's host at the fixture before the window is created.
        for (const auto &setting : engineSettingDefaults())
            if (setting.first.endsWith(QLatin1String(".host")))
                hub->writeSetting(setting.first, fixture.baseUrl());
        // The mode has to be set before the warm-up, which must meet it to have the one-time work
        // done outside the measure.
        fixture.control(QStringLiteral("mode=") + options.hostileModes.value(0));
        warmUp(fixture);
        // Enough seeds that the first layer keeps every thread busy.
        run = measureWindow(options, makeSeeds(100, 707));
        fixture.control(QStringLiteral("mode=normal"));
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(error));
    }
    // Printed even when the fixture did not start: the defaults in it tell the parent so, while
    // the reason goes to stderr.
    std::printf("%s\n", qPrintable(rowLine(run)));
    std::fflush(stdout);
}

// Runs this program again for one mode, so that every mode starts from a
// fresh process, as a newly opened window does.
bool runChild(const BenchOptions &options, const QString &mode, bool closeBusy, HostileRun *run,
              QString *error)
{
    // The child gets the parent's values for these options. Without --hostile-child it would take
    // the parent's path and start children of its own.
    QStringList arguments{QStringLiteral("--sections"), QStringLiteral("hostile"), QStringLiteral("--hostile-child"),
                          QStringLiteral("--hostile-modes"), mode,
                          QStringLiteral("--hostile-threads"), QString::number(options.hostileThreads),
                          QStringLiteral("--hostile-seconds"), QString::number(options.hostileSeconds),
                          QStringLiteral("--suggestions"), QString::number(options.suggestions),
                          QStringLiteral("--server"), options.serverScript, QStringLiteral("--python"), options.python};
    if (closeBusy)
        arguments << QStringLiteral("--hostile-close-busy");
    QProcess child;
    // The child's errors show up on our stderr, while its stdout stays captured for the row.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    // Two minutes on top of the run cover the fixture's start, the warm-up and the close: a run of
    // 10 s may take 130 s. A program that cannot be started ends up here as well.
    if (!child.waitForFinished(int(options.hostileSeconds * 1000) + 120000)) {
        child.kill();
        // kill() does not wait, so this second wait sees the process end before the QProcess is
        // destroyed.
        child.waitForFinished();
        *error = QStringLiteral("the child process did not finish");
        return false;
    }
    // The first line that parses decides. The comma expression sets the error and yields false
    // when the row holds no measured close.
    for (const QString &line : QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (parseRow(line, run))
            return run->closeSeconds >= 0 || ((*error = QStringLiteral("the child could not run")), false);
    *error = QStringLiteral("no figures from the child process");
    return false;
}

} // namespace

void runHostileBench(BenchContext &context)
{
    const BenchOptions &options = context.options;
    // The child leaves before any heading or table is printed.
    if (options.hostileChild) {
        measureOneMode(options);
        return;
    }
    printHeading(QStringLiteral("Hostile replies (zksoft, %1 threads, every source in the fixture's mode)")
                     .arg(options.hostileThreads));
    printNote(QStringLiteral("each run in a fresh process. Peak: its peak resident size (VmHWM, reset just before "
                             "the start) through a run closed %1 s after the start, and that close. Close, "
                             "busy: a second run closed at the first moment after %2 s when every thread is in "
                             "a transfer (or at %1 s). Close: window->close() and its destruction, which ends "
                             "every transfer and waits for the pool.")
                  .arg(options.hostileSeconds).arg(kFirstBusyLookMs / 1000.0));

    QList<QStringList> rows;
    for (const QString &mode : options.hostileModes) {
        HostileRun run;
        HostileRun busy;
        QString error;
        // A failed first run skips the second. The mode then gets a row of two cells, its name and
        // the reason, and no targets.
        if (!runChild(options, mode, false, &run, &error) || !runChild(options, mode, true, &busy, &error)) {
            rows.append({mode, error});
            continue;
        }
        const QString peak = run.peak < 0 ? QStringLiteral("unknown")
                                          : QStringLiteral("%1 MiB").arg(fixed(mebibytes(run.peak), 0));
        // The target judges the slower of the two closes: 0.8 s and 1.4 s count as 1.4 s. The peak
        // comes from the first run alone.
        const double worstClose = qMax(run.closeSeconds, busy.closeSeconds);
        rows.append({mode, QStringLiteral("%1 MiB").arg(fixed(mebibytes(run.residentBefore), 0)), peak,
                     QStringLiteral("%1 / %2 / %3").arg(run.requests).arg(run.failures).arg(run.tooBig),
                     QStringLiteral("%1 s (%2 busy)").arg(fixed(run.closeSeconds, 2)).arg(run.busyAtClose),
                     QStringLiteral("%1 s (%2 busy at %3 s)")
                         .arg(fixed(busy.closeSeconds, 2)).arg(busy.busyAtClose).arg(fixed(busy.closedAt, 1))});
        // An unknown peak is -1 and would pass as less than the bound, hence the check for a value
        // of at least 0.
        context.targets.add(QStringLiteral("hostile %1, peak resident, %2 threads").arg(mode).arg(options.hostileThreads),
                            peak, QStringLiteral("< %1 MiB").arg(kPeakTargetMiB),
                            run.peak >= 0 && mebibytes(run.peak) < kPeakTargetMiB);
        context.targets.add(QStringLiteral("hostile %1, window close, %2 threads").arg(mode).arg(options.hostileThreads),
                            QStringLiteral("%1 s").arg(fixed(worstClose, 2)),
                            QStringLiteral("< %1 s").arg(kCloseTargetSeconds), worstClose < kCloseTargetSeconds);
    }
    printTable({QStringLiteral("mode"), QStringLiteral("resident before"), QStringLiteral("peak"),
                QStringLiteral("requests / failed / too big"),
                QStringLiteral("close at %1 s").arg(options.hostileSeconds), QStringLiteral("close, busy")},
               rows);
}
