/*
 * Harvests one seed list twice against the same local fixture, with the modifiers off and then on,
 * and prints what they cost in requests and time and what they bring in words. Each harvest builds
 * its own engine and store, so the second run does not profit from words found by the first. If
 * the fixture cannot start, a note with the reason takes the place of the table.
 */
#include "expansionbench.h"

#include "benchcontext.h"
#include "benchfixture.h"
#include "enginerun.h"
#include "expansion.h"
#include "harvestengine.h"
#include "measure.h"
#include "wordgenerator.h"

#include <QElapsedTimer>

#include <mutex>

namespace {

constexpr int kQuota = 1000000;
constexpr int kThreads = 20;

struct Expansion
{
    bool finished = false;
    double seconds = 0;
    qint64 requests = 0;
    int words = 0; // stored words besides the seeds
};

Expansion harvest(const BenchFixture &fixture, const QStringList &seeds, bool modifiers)
{
    tHarvestOptions options;
    options.modifiersOn = modifiers;
    HarvestEngine engine;
    prepareEngine(engine, fixture.engines(), kThreads, kQuota, 1, options);
    Expansion result;
    QElapsedTimer clock;
    clock.start();
    // A false result does not drop the run: its figures stay in the table with "(cut)" after the
    // time.
    result.finished = runToEnd(engine, seeds, 600);
    // Read before shutdown, so the time spent closing the engine is not part of the run time.
    result.seconds = clock.nsecsElapsed() / 1e9;
    engine.shutdown();
    result.requests = runTotals(engine).requests;
    std::lock_guard<std::mutex> lock(engine.store.wordLock);
    result.words = engine.store.size() - seeds.size();
    return result;
}

} // namespace

void runExpansionBench(BenchContext &context)
{
    const BenchOptions &options = context.options;
    const int patterns = defaultModifierPatterns().size();
    printHeading(QStringLiteral("Expansion at depth 1 (%1 seeds, 27 sources, %2 suggestions per reply, "
                                "fixture without delay, %3 threads)")
                     .arg(options.expansionSeeds).arg(options.suggestions).arg(kThreads));
    BenchFixture fixture;
    QString error;
    if (!fixture.start(options, false, nullptr, 0, &error)) {
        printNote(QStringLiteral("skipped: ") + error);
        return;
    }
    const QStringList seeds = makeSeeds(options.expansionSeeds, 404);
    const Expansion off = harvest(fixture, seeds, false);
    const Expansion on = harvest(fixture, seeds, true);
    const auto row = [&seeds](const QString &label, const Expansion &e) {
        return QStringList{label, QString::number(e.requests),
                           fixed(double(e.requests) / seeds.size(), 0), QString::number(e.words),
                           fixed(double(e.words) / seeds.size(), 1),
                           fixed(e.seconds, 1) + QStringLiteral(" s") + (e.finished ? QString() : QStringLiteral(" (cut)"))};
    };
    printTable({QStringLiteral("modifiers"), QStringLiteral("requests"), QStringLiteral("per seed"),
                QStringLiteral("words"), QStringLiteral("words per seed"), QStringLiteral("run time")},
               {row(QStringLiteral("off"), off),
                row(QStringLiteral("on (%1 default patterns)").arg(patterns), on)});
    // Without words in the first run there is nothing to compare with, so the note is left out.
    if (off.words > 0)
        printNote(QStringLiteral("modifiers bring %1 times the words for %2 times the requests")
                      .arg(fixed(double(on.words) / off.words, 1))
                      .arg(fixed(off.requests ? double(on.requests) / off.requests : 0, 1)));
}
