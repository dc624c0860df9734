// Lexifold benchmark: prints figures, asserts nothing. See docs/benchmarks.md.

#include "benchcontext.h"
#include "benchoptions.h"
#include "expansionbench.h"
#include "exportbench.h"
#include "faultbench.h"
#include "guibench.h"
#include "harvestbench.h"
#include "historywindowbench.h"
#include "hostilebench.h"
#include "hostsbench.h"
#include "measure.h"
#include "proxybench.h"
#include "replybench.h"
#include "resultsbench.h"
#include "roundtripbench.h"
#include "suggestserver.h"
#include "testca.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

// Fetch tasks write a debug line per reply; keep the figures readable.
void dropDebugLines(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // The offscreen platform says so for every toast it cannot fade.
    if (type == QtDebugMsg || message.startsWith(QLatin1String("This plugin does not support")))
        return;
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2)
                                          : QStringLiteral("?");
}

void runReplies(const BenchOptions &options, Targets &targets)
{
    SuggestServer server;
    QString error;
    server.setProgram(options.python, options.serverScript);
    if (!server.start({QStringLiteral("--count"), QString::number(options.suggestions)}, &error)) {
        printHeading(QStringLiteral("Replies skipped: ") + error);
        return;
    }
    runReplyBench(options, server, targets);
}

} // namespace

int main(int argc, char **argv)
{
    // While the process has one thread: the https sections trust their test
    // certificate through a mount that only this process may see.
    QString mountError;
    const bool privateMounts = enterPrivateMountNamespace(&mountError);

    // The window reads and writes its settings; keep them away from the
    // user's own.
    QTemporaryDir configDir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configDir.path()));
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    const BenchOptions options = parseBenchOptions(app.arguments());
    qInstallMessageHandler(dropDebugLines);

    BenchContext context(options);
    if (!privateMounts)
        context.tlsUnavailable = QStringLiteral("no mount namespace of its own (%1); run as root").arg(mountError);

    if (options.hostileChild) {
        runHostileBench(context);
        return 0;
    }

    std::printf("Lexifold benchmark%s: %d cores, load average %s, %s build, Qt platform %s\n",
                options.quick ? " (quick)" : "", QThread::idealThreadCount(),
                loadAverage().toUtf8().constData(), LEXIFOLD_BUILD_TYPE,
                QGuiApplication::platformName().toUtf8().constData());

    // First, while the process holds nothing else: its peak is the window's.
    if (options.wants(QStringLiteral("hostile")))
        runHostileBench(context);
    if (options.wants(QStringLiteral("store")))
        runExportBench(options, context.targets);
    if (options.wants(QStringLiteral("replies")))
        runReplies(options, context.targets);
    if (options.wants(QStringLiteral("harvest")))
        runHarvestBench(context);
    if (options.wants(QStringLiteral("roundtrips")))
        runRoundTripBench(context);
    if (options.wants(QStringLiteral("hosts")))
        runHostsBench(context);
    if (options.wants(QStringLiteral("fault")))
        runFaultBench(context);
    if (options.wants(QStringLiteral("expansion")))
        runExpansionBench(context);
    if (options.wants(QStringLiteral("gui")))
        runGuiBench(context);
    if (options.wants(QStringLiteral("results")))
        runResultsBench(context);
    if (options.wants(QStringLiteral("history")))
        runHistoryWindowBench(context);
    if (options.wants(QStringLiteral("proxies")))
        runProxyBench(context);
    context.targets.print();
    std::printf("\nLoad average at the end: %s\n", loadAverage().toUtf8().constData());
    return 0;
}
