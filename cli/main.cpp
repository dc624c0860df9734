// lexifold-cli: a collection run without a window, for scripts and servers.
#include "cliharvestoptions.h"
#include "clioptions.h"
#include "clirun.h"
#include "enginetable.h"
#include "harvestoptions.h"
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

StatusOutput *g_status = nullptr;

void onQtMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    g_status->line(text);
    if (type == QtFatalMsg)
        std::abort();
}

int refuse(StatusOutput &status, const QString &error)
{
    status.line(QStringLiteral("lexifold-cli: ") + error);
    status.line(QStringLiteral("Try 'lexifold-cli --help'."));
    return 2;
}

} // namespace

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
    const QList<tEngine> sources = makeEngines([&](const QString &key) {
        return setting(key).toString();
    });
    QStringList names;
    for (const tEngine &source : sources)
        names.append(source.name);

    const CliParse parsed = parseCliArguments(QCoreApplication::arguments(), names);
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
    const CliOptions &options = parsed.options;
    for (const QString &note : parsed.notes)
        status.line(note);
    const QString outputProblem = outputPathProblem(options.outPath);
    if (!outputProblem.isEmpty())
        return refuse(status, outputProblem);
    // Before the seeds: a wrong list file should not wait for standard input.
    const HarvestOptionsChoice harvestOptions =
        harvestOptionsFor(options, readHarvestOptions(setting));
    if (!harvestOptions.ok)
        return refuse(status, harvestOptions.error);

    const bool fromStandardInput = options.seedsPath == QLatin1String("-");
    if (fromStandardInput && isatty(STDIN_FILENO) == 1 && !options.quiet)
        status.line(QStringLiteral("reading seeds from standard input, one per line; "
                                   "end with Ctrl-D"));
    const SeedInput seeds = readSeedsFrom(options.seedsPath);
    const QString seedsName = fromStandardInput
                                  ? QStringLiteral("seeds from standard input")
                                  : QStringLiteral("seeds file \"%1\"").arg(options.seedsPath);
    if (!seeds.ok)
        return refuse(status, seedsName + QStringLiteral(": ") + seeds.error);
    if (seeds.emptyLinesDropped > 0 && !options.quiet)
        status.line(QStringLiteral("%1: %2 empty lines dropped")
                        .arg(seedsName)
                        .arg(seeds.emptyLinesDropped));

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

    CliRun run(options, seeds.seeds, sources, harvestOptions.options, status);
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &run, &CliRun::stopRun);
    QObject::connect(&run, &CliRun::done, &app, [](int code) { QCoreApplication::exit(code); });
    run.start();
    return QCoreApplication::exec();
}
