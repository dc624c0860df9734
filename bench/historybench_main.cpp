// History benchmark: prints figures, asserts nothing. See docs/benchmarks.md.

#include "historybench.h"
#include "measure.h"
#include "targets.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

// Keeps the first three fields, the averages over 1, 5 and 15 minutes: "0.52 0.40 0.31 1/512 9999"
// becomes "0.52 0.40 0.31". Gives "?" where the file cannot be opened.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2)
                                          : QStringLiteral("?");
}

// Lets zero through despite its name, because some options use it to switch a part off. Text such
// as "ten" or a negative number ends the program with exit code 2.
int positive(const QCommandLineParser &parser, const QString &name, int fallback)
{
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < 0) {
        std::fprintf(stderr, "--%s wants a non-negative number\n", qPrintable(name));
        std::exit(2);
    }
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The writer that a kill round starts and kills.
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("--kill-child"))
        return runKilledWriter(arguments.at(2), arguments.at(3).toInt());

    // The child call has to be dealt with before this point: process() ends the program on an
    // option it does not know, and --kill-child is not among those added.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Lexifold history benchmark: the writer's rate, bytes a stored word, the run list with a "
        "million-word run among 200, reading back, deleting, and words lost to a SIGKILL.");
    parser.addHelpOption();
    parser.addOptions({
        {"quick", "100,000 words, 100 seeds, 3 kill rounds."},
        {"words", "Words of the big run (default 1000000).", "n"},
        {"seeds", "Its seeds (default 1000).", "n"},
        {"small-runs", "Runs beside it (default 199).", "n"},
        {"small-run-words", "Words of each of those (default 2000).", "n"},
        {"kill-rounds", "SIGKILL rounds (default 5; 0 skips them).", "n"},
        {"kill-rate", "Words a second handed to the killed writer (default 20000).", "n"},
        {"folder", "Where the files go (default a temporary folder).", "path"},
    });
    parser.process(arguments);

    HistoryBenchOptions options;
    // These values become the fallbacks below, so an option given as well still wins: --quick
    // --words 5000 runs 5000 words with 100 seeds.
    if (parser.isSet("quick")) {
        options.words = 100000;
        options.seeds = 100;
        options.smallRunWords = 500;
        options.killRounds = 3;
    }
    // At least one word, as the figures are divided by the number of words.
    options.words = qMax(1, positive(parser, "words", options.words));
    options.seeds = qMax(1, positive(parser, "seeds", options.seeds));
    // Zero is allowed here and leaves the big run alone in the file.
    options.smallRuns = positive(parser, "small-runs", options.smallRuns);
    options.smallRunWords = qMax(1, positive(parser, "small-run-words", options.smallRunWords));
    options.killRounds = positive(parser, "kill-rounds", options.killRounds);
    options.killRate = qMax(1, positive(parser, "kill-rate", options.killRate));
    options.folder = parser.value("folder");
    // The kill rounds start this path again as the child; if it were empty they would be skipped.
    options.self = QCoreApplication::applicationFilePath();

    std::printf("Lexifold history benchmark%s: %d cores, load average %s, %s build\n",
                parser.isSet("quick") ? " (quick)" : "", QThread::idealThreadCount(),
                loadAverage().toUtf8().constData(), LEXIFOLD_BUILD_TYPE);
    Targets targets;
    runHistoryBench(options, targets);
    targets.print();
    std::printf("\nLoad average at the end: %s\n", loadAverage().toUtf8().constData());
    // Missed targets show in the printed summary and do not change the exit code.
    return 0;
}
