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

constexpr double kPeakTargetMiB = 400.0;
constexpr double kCloseTargetSeconds = 2.0;

// Forgets the peak resident size so far; false when the kernel does not let us.
bool resetPeakResident()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// Peak resident size since the last reset (VmHWM), in bytes; -1 when unknown.
std::int64_t peakResidentBytes()
{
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
    std::int64_t residentBefore = -1;
    std::int64_t peak = -1;
    double closeSeconds = -1;
    int busyAtClose = 0;
    qint64 requests = 0;
    qint64 failures = 0;
    qint64 tooBig = 0;
};

const QString kRowTag = QStringLiteral("hostile-row");

QString rowLine(const HostileRun &run)
{
    return QStringList{kRowTag, QString::number(run.residentBefore), QString::number(run.peak),
                       QString::number(run.closeSeconds, 'f', 3), QString::number(run.busyAtClose),
                       QString::number(run.requests), QString::number(run.failures),
                       QString::number(run.tooBig)}
        .join(QLatin1Char('\t'));
}

bool parseRow(const QString &line, HostileRun *run)
{
    const QStringList fields = line.trimmed().split(QLatin1Char('\t'));
    if (fields.size() != 8 || fields.at(0) != kRowTag)
        return false;
    run->residentBefore = fields.at(1).toLongLong();
    run->peak = fields.at(2).toLongLong();
    run->closeSeconds = fields.at(3).toDouble();
    run->busyAtClose = fields.at(4).toInt();
    run->requests = fields.at(5).toLongLong();
    run->failures = fields.at(6).toLongLong();
    run->tooBig = fields.at(7).toLongLong();
    return true;
}

// One request in the mode first: the fixture makes its gzip bomb on first use.
void warmUp(const BenchFixture &fixture)
{
    const QString url = buildRequestUrl(fixture.engines().first().url, QStringLiteral("warm"),
                                        QDateTime::currentMSecsSinceEpoch(),
                                        QDateTime::currentSecsSinceEpoch());
    HttpRequest request;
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
    runEventLoopFor(300);

    run.residentBefore = residentBytes();
    const bool peakKnown = resetPeakResident();
    window->ui->btn_go->click();
    runEventLoopFor(int(options.hostileSeconds * 1000));

    run.busyAtClose = window->pool.activeThreadCount();
    const RunTotals totals = runTotals(window->engine);
    run.requests = totals.requests;
    run.failures = totals.failures;
    for (int i = 0; i < window->engine.sources().size(); ++i)
        run.tooBig += window->engine.health.snapshot(i).run.count(FetchOutcome::TooBig);
    QElapsedTimer clock;
    clock.start();
    window->close();
    window.reset();
    run.closeSeconds = clock.nsecsElapsed() / 1e9;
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
        for (const auto &setting : engineSettingDefaults())
            if (setting.first.endsWith(QLatin1String(".host")))
                hub->writeSetting(setting.first, fixture.baseUrl());
        fixture.control(QStringLiteral("mode=") + options.hostileModes.value(0));
        warmUp(fixture);
        // Enough seeds that the first layer keeps every thread busy.
        run = measureWindow(options, makeSeeds(100, 707));
        fixture.control(QStringLiteral("mode=normal"));
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(error));
    }
    std::printf("%s\n", qPrintable(rowLine(run)));
    std::fflush(stdout);
}

// Runs this program again for one mode, so that every mode starts from a
// fresh process, as a newly opened window does.
bool runChild(const BenchOptions &options, const QString &mode, HostileRun *run, QString *error)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--sections"), QStringLiteral("hostile"), QStringLiteral("--hostile-child"),
                 QStringLiteral("--hostile-modes"), mode,
                 QStringLiteral("--hostile-threads"), QString::number(options.hostileThreads),
                 QStringLiteral("--hostile-seconds"), QString::number(options.hostileSeconds),
                 QStringLiteral("--suggestions"), QString::number(options.suggestions),
                 QStringLiteral("--server"), options.serverScript, QStringLiteral("--python"), options.python});
    if (!child.waitForFinished(int(options.hostileSeconds * 1000) + 120000)) {
        child.kill();
        child.waitForFinished();
        *error = QStringLiteral("the child process did not finish");
        return false;
    }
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
    if (options.hostileChild) {
        measureOneMode(options);
        return;
    }
    printHeading(QStringLiteral("Hostile replies (zksoft, %1 threads, every source in the fixture's mode, "
                                "closed %2 s after the start)")
                     .arg(options.hostileThreads).arg(options.hostileSeconds));
    printNote(QStringLiteral("each mode in a fresh process; peak: its peak resident size (VmHWM, reset "
                             "just before the start) from the start through the close; close: "
                             "window->close() and its destruction, which ends every transfer and waits "
                             "for the pool"));

    QList<QStringList> rows;
    for (const QString &mode : options.hostileModes) {
        HostileRun run;
        QString error;
        if (!runChild(options, mode, &run, &error)) {
            rows.append({mode, error});
            continue;
        }
        const QString peak = run.peak < 0 ? QStringLiteral("unknown")
                                          : QStringLiteral("%1 MiB").arg(fixed(mebibytes(run.peak), 0));
        rows.append({mode, QStringLiteral("%1 MiB").arg(fixed(mebibytes(run.residentBefore), 0)), peak,
                     QStringLiteral("%1 s").arg(fixed(run.closeSeconds, 2)), QString::number(run.busyAtClose),
                     QStringLiteral("%1 / %2 / %3").arg(run.requests).arg(run.failures).arg(run.tooBig)});
        context.targets.add(QStringLiteral("hostile %1, peak resident, %2 threads").arg(mode).arg(options.hostileThreads),
                            peak, QStringLiteral("< %1 MiB").arg(kPeakTargetMiB),
                            run.peak >= 0 && mebibytes(run.peak) < kPeakTargetMiB);
        context.targets.add(QStringLiteral("hostile %1, window close, %2 threads").arg(mode).arg(options.hostileThreads),
                            QStringLiteral("%1 s").arg(fixed(run.closeSeconds, 2)),
                            QStringLiteral("< %1 s").arg(kCloseTargetSeconds), run.closeSeconds < kCloseTargetSeconds);
    }
    printTable({QStringLiteral("mode"), QStringLiteral("resident before"), QStringLiteral("peak"),
                QStringLiteral("close"), QStringLiteral("threads busy at close"),
                QStringLiteral("requests / failed / too big")},
               rows);
}
