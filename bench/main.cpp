// Lexifold benchmark: prints figures, asserts nothing. See docs/benchmarks.md.

#include "benchoptions.h"
#include "exportbench.h"
#include "suggestserver.h"
#include "harvestbench.h"
#include "measure.h"
#include "replybench.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Fetch tasks write a debug line per reply; keep the figures readable.
void dropDebugLines(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", message.toUtf8().constData());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const BenchOptions options = parseBenchOptions(app.arguments());
    qInstallMessageHandler(dropDebugLines);

    std::printf("Lexifold benchmark\n");
    if (options.wants(QStringLiteral("export")))
        runExportBench(options);

    if (options.wants(QStringLiteral("replies")) || options.wants(QStringLiteral("harvest"))) {
        SuggestServer server;
        QString error;
        server.setProgram(options.python, options.serverScript);
        if (!server.start({QStringLiteral("--count"), QString::number(options.suggestions)},
                          &error)) {
            printHeading(QStringLiteral("Replies and harvest skipped: ") + error);
            return 1;
        }
        if (options.wants(QStringLiteral("replies")))
            runReplyBench(options, server);
        if (options.wants(QStringLiteral("harvest")))
            runHarvestBench(options, server);
    }
    return 0;
}
