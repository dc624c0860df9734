// lexifold-cli: a collection run without a window, for scripts and servers.
#include "cliharvestoptions.h"
#include "clihistory.h"
#include "clioptions.h"
#include "clirun.h"
#include "enginetable.h"
#include "harvestoptions.h"
#include "historyreader.h"
#include "keywordstore.h"
#include "market.h"
#include "outputwriter.h"
#include "seedinput.h"
#include "settingsstore.h"
#include "statusoutput.h"
#include "stopsignals.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// The window's settings store: a source repaired there works here too.
constexpr int kProductNumber = 7;

// Lets onQtMessage() reach the status output, since a Qt message handler is a plain function
// without a context argument. main() sets it before installing the handler, which does not check
// for null.
StatusOutput *g_status = nullptr;

void onQtMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Qt's own messages take the same way as the program's, so StatusOutput knows of every line
    // that lands between progress updates.
    g_status->line(text);
    if (type == QtFatalMsg)
        std::abort();
}

// Turns down arguments or input before a run begins. It returns 2 for main() to pass on, which
// scripts can tell from 1 (a failure while working) and 3 (every request failed).
int refuse(StatusOutput &status, const QString &error)
{
    status.line(QStringLiteral("lexifold-cli: ") + error);
    status.line(QStringLiteral("Try 'lexifold-cli --help'."));
    return 2;
}

// False, with the reason on standard error, when the history did not open.
bool historyReadable(StatusOutput &status, const HistoryReader &reader, const QString &path)
{
    if (reader.isOpen())
        return true;
    status.line(QStringLiteral("lexifold-cli: cannot read the history %1: %2")
                    .arg(path, reader.errorText()));
    return false;
}

int listRuns(StatusOutput &status, const HistorySettings &history)
{
    HistoryReader reader(history.path);
    if (!historyReadable(status, reader, history.path))
        return 1;
    // A run whose program died shows as interrupted, not as running.
    reader.markAbandonedRuns();
    // The byte array from toUtf8() lives until the end of this statement, long enough for fputs()
    // to read its data.
    std::fputs(runTable(reader.listRuns()).toUtf8().constData(), stdout);
    // Standard output is buffered, so a full disk or a closed pipe may show only when it is
    // flushed; the exit code is then 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int exportRun(StatusOutput &status, const CliOptions &options, const HistorySettings &history)
{
    const HistoryReader reader(history.path);
    if (!historyReadable(status, reader, history.path))
        return 1;
    KeywordStore store;
    qint64 words = 0;
    qint64 kept = 0;
    QString error;
    // words counts the run's words and kept those placed in the store. If 30 of 100 words are new,
    // --only-new makes them 100 and 30, and the closing line reports 30 written.
    if (!loadRunIntoStore(reader, options.runId, options.onlyNew, &store, &words, &kept, &error)) {
        status.line(QStringLiteral("lexifold-cli: --export-run: %1").arg(error));
        return 1;
    }
    const ExportResult written = writeOutput(store, options, options.outPath);
    // No rescue file is tried here, unlike at the end of a harvest: the words are still in the
    // history and the export can be repeated.
    if (!written.ok) {
        status.line(QStringLiteral("lexifold-cli: cannot write %1: %2")
                        .arg(options.outPath, written.error));
        return 1;
    }
    if (options.onlyNew)
        status.line(onlyNewSummary(kept, words));
    if (!options.quiet)
        status.line(QStringLiteral("run %1: %2 words written to %3")
                        .arg(options.runId)
                        .arg(kept)
                        .arg(options.outPath));
    return 0;
}

// The run to resume and its settings laid over the options; 0 when there is
// none (the reason on standard error).
qint64 runToResume(StatusOutput &status, const HistorySettings &history,
                   const QStringList &sourceNames, CliOptions *options,
                   tHarvestOptions *harvest)
{
    HistoryReader reader(history.path);
    if (!historyReadable(status, reader, history.path))
        return 0;
    // A run whose program died is resumable once it is marked so.
    reader.markAbandonedRuns();
    // A run named by the user wins; 0 asks for the latest resumable one. This has to follow
    // markAbandonedRuns(), or a run left behind by a program that died would not be found.
    const qint64 runId = options->runId > 0 ? options->runId : reader.latestResumableRun();
    if (runId <= 0) {
        status.line(QStringLiteral("lexifold-cli: --resume: no interrupted or stopped run in %1")
                        .arg(history.path));
        return 0;
    }
    HistoryRun run;
    // Also catches a number given with --resume-run that the history does not hold, since such a
    // number is not looked up above.
    if (!reader.loadRun(runId, &run)) {
        status.line(QStringLiteral("lexifold-cli: no run %1 in %2").arg(runId).arg(history.path));
        return 0;
    }
    QStringList notes;
    // Changes options and harvest in place, so the caller goes on with the stored run's settings.
    // The source names are needed to find the run's sources in today's table, where some may no
    // longer exist.
    const bool usable = applyRunSettings(run.settings, sourceNames, options, harvest, &notes);
    // The notes come before the check, so they are also seen when the run turns out to be
    // unusable.
    for (const QString &note : notes)
        status.line(note);
    if (!usable) {
        status.line(QStringLiteral("lexifold-cli: none of the run's sources is left"));
        return 0;
    }
    return runId;
}

} // namespace

// Settles everything that can be refused first (arguments, output path, list files, seeds), then
// hands over to CliRun and the event loop. Listing and exporting runs return early and never
// create an engine. Each early return carries its own exit code, and the reason has been reported
// by then.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lexifold-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LEXIFOLD_VERSION));
    // A closed output pipe shows as a failed write, not as a silent death.
    std::signal(SIGPIPE, SIG_IGN);

    // Outlives main(): Qt may still report while the program ends.
    static StatusOutput status(stderr, isatty(STDERR_FILENO) == 1);
    g_status = &status;
    qInstallMessageHandler(onQtMessage);
    // The fetch and scheduler diagnostics are for the window's debug
    // console; QT_LOGGING_RULES="default.debug=true;lexifold.fetch.debug=true"
    // brings them back.
    QLoggingCategory::setFilterRules(
        QStringLiteral("default.debug=false\nlexifold.fetch.debug=false"));

    const auto setting = [](const QString &key) { return readSetting(kProductNumber, key); };
    // Built before the arguments are parsed, because the parser needs the source names, and their
    // order gives the indexes stored in options.sources.
    const QList<tEngine> sources = makeEngines([&](const QString &key) {
        return setting(key).toString();
    });
    QStringList names;
    for (const tEngine &source : sources)
        names.append(source.name);

    const CliParse parsed = parseCliArguments(QCoreApplication::arguments(), names);
    // Only Run goes past this switch. Help and version go to standard output, so they can be
    // piped, and end before the history or the output path is touched.
    switch (parsed.action) {
    case CliParse::Help:
        std::fputs(cliHelpText().toUtf8().constData(), stdout);
        return 0;
    case CliParse::Version:
        std::printf("lexifold-cli %s\n", LEXIFOLD_VERSION);
        return 0;
    case CliParse::Fail:
        return refuse(status, parsed.error);
    case CliParse::Run:
        break;
    }
    // A copy that can be changed, since resuming a run lays that run's settings over it.
    CliOptions options = parsed.options;
    for (const QString &note : parsed.notes)
        status.line(note);
    const HistorySettings history = cliHistorySettings(
        options, readHistorySettings([&](const QString &key) { return setting(key); }));
    // Placed before the output check because the table goes straight to standard output and
    // outPath plays no part.
    if (options.mode == CliOptions::Mode::ListRuns)
        return listRuns(status, history);
    // Checked before any seed is read or request sent, so a mistyped folder is reported at once
    // and not after a long collection. An export passes through the same check.
    const QString outputProblem = outputPathProblem(options.outPath);
    if (!outputProblem.isEmpty())
        return refuse(status, outputProblem);
    if (options.mode == CliOptions::Mode::ExportRun)
        return exportRun(status, options, history);
    // Before the seeds: a wrong list file should not wait for standard input.
    HarvestOptionsChoice harvestOptions = harvestOptionsFor(options, readHarvestOptions(setting));
    if (!harvestOptions.ok)
        return refuse(status, harvestOptions.error);
    qint64 resumeRunId = 0;
    if (options.mode == CliOptions::Mode::Resume) {
        // Has to run before the summary lines and the market below, which both read the options
        // this call may replace.
        resumeRunId = runToResume(status, history, names, &options, &harvestOptions.options);
        if (resumeRunId <= 0)
            return 1;
    }

    const bool fromStandardInput = options.seedsPath == QLatin1String("-");
    // The hint is only for someone typing at a terminal; with piped input or on a resume nobody is
    // expected to type.
    if (resumeRunId <= 0 && fromStandardInput && isatty(STDIN_FILENO) == 1 && !options.quiet)
        status.line(QStringLiteral("reading seeds from standard input, one per line; "
                                   "end with Ctrl-D"));
    // A resumed run takes its words from the history, so the seeds are not read and the program
    // does not sit waiting for standard input. The empty SeedInput is not checked for ok, as the
    // test below applies to new runs only.
    const SeedInput seeds = resumeRunId > 0 ? SeedInput{} : readSeedsFrom(options.seedsPath);
    const QString seedsName = fromStandardInput
                                  ? QStringLiteral("seeds from standard input")
                                  : QStringLiteral("seeds file \"%1\"").arg(options.seedsPath);
    if (resumeRunId <= 0 && !seeds.ok)
        return refuse(status, seedsName + QStringLiteral(": ") + seeds.error);
    if (seeds.emptyLinesDropped > 0 && !options.quiet)
        status.line(QStringLiteral("%1: %2 empty lines dropped")
                        .arg(seedsName)
                        .arg(seeds.emptyLinesDropped));

    // Installed after the seeds are read, so until then Ctrl-C keeps its usual effect and ends a
    // program that is waiting for input.
    StopSignals stopSignals;
    QString error;
    if (!stopSignals.install(&error)) {
        status.line(QStringLiteral("lexifold-cli: ") + error);
        return 1;
    }

    if (!options.quiet)
        status.line(QStringLiteral("%1 seeds, %2 sources, depth %3, quota %4, %5 threads; "
                                   "settings from %6")
                        .arg(seeds.seeds.size())
                        .arg(options.sources.size())
                        .arg(options.depth)
                        .arg(options.quota)
                        .arg(options.threads)
                        .arg(settingsFilePath(kProductNumber)));
    if (!options.quiet)
        status.line(harvestOptionsSummary(harvestOptions.options));

    // The run's request URLs follow the market chosen (saved or --market).
    tMarket market;
    // Done this late because the market can come from the settings, from --market or from the
    // resumed run.
    parseMarket(harvestOptions.options.market, &market);
    // With a market the table is built a second time, its settings read through withMarket().
    // options.sources still holds indexes from the first table, so both must list the sources in
    // the same order.
    const QList<tEngine> runSources =
        market.isEmpty() ? sources
                         : makeEngines(withMarket(
                               [&](const QString &key) { return setting(key).toString(); },
                               market));
    CliRun run(options, seeds.seeds, runSources, harvestOptions.options, status, history,
               resumeRunId);
    // Both connections are made before start(), so no stop request or end of the run goes unheard.
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &run, &CliRun::stopRun);
    QObject::connect(&run, &CliRun::done, &app, [](int code) { QCoreApplication::exit(code); });
    // start() has given the reason and done() will not come, so entering the event loop here would
    // leave the program waiting with nothing to end it.
    if (!run.start())
        return 1;
    // Returns the code that the done() handler passes to exit(), as worked out by exitCodeFor().
    return QCoreApplication::exec();
}
