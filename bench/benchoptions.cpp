/*
 * Turns the command line into the BenchOptions value that the sections read. The fields start at
 * the struct's defaults, --quick replaces some of them, and the flags come last with the current
 * value as their fallback, so an absent flag changes nothing. A value that can't be used ends the
 * process through refuse(), which is why the helpers have no error result. Values that depend on
 * other fields, such as the words per cell, are worked out once those fields are final.
 */
#include "benchoptions.h"

#include "netoptions.h"

#include <QCommandLineParser>

#include <cstdio>
#include <cstdlib>

namespace {

// Status 2 sets a refused value apart from the failure status QCommandLineParser itself exits
// with. As this never returns, callers need no value to hand back after it.
[[noreturn]] void refuse(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::exit(2);
}

// An absent flag gives the fallback unchecked. Text that is not wholly a base-10 int, or is too
// large for one, is refused, as are negatives; zero passes only where the caller allows it. So
// --latency-ms 0 is taken, while --gui-threads 0 ends with "--gui-threads wants a positive
// number".
int number(const QCommandLineParser &parser, const QString &name, int fallback, bool zeroOk)
{
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const int value = parser.value(name).toInt(&ok, 10);
    if (!ok || value < 0 || (value == 0 && !zeroOk))
        refuse(QStringLiteral("--%1 wants a %2 number").arg(name, zeroOk ? "non-negative" : "positive"));
    return value;
}

// Fractions such as 0.5 are fine, but zero is refused, as a length of time has to be above it.
double seconds(const QCommandLineParser &parser, const QString &name, double fallback)
{
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    if (!ok || value <= 0)
        refuse(QStringLiteral("--%1 wants a positive number of seconds").arg(name));
    return value;
}

QList<int> numbers(const QCommandLineParser &parser, const QString &name, const QList<int> &fallback)
{
    if (!parser.isSet(name))
        return fallback;
    QList<int> values;
    // Empty parts are dropped and blanks trimmed, so "10,, 50" gives 10 and 50 in the order typed;
    // one bad part refuses the whole flag.
    for (const QString &part : parser.value(name).split(',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int value = part.trimmed().toInt(&ok, 10);
        if (!ok || value <= 0)
            refuse(QStringLiteral("--%1 wants positive numbers separated by commas").arg(name));
        values << value;
    }
    // Reached with nothing but commas or an empty value, which the loop above passes without
    // complaint.
    if (values.isEmpty())
        refuse(QStringLiteral("--%1 wants at least one number").arg(name));
    return values;
}

// Matching is exact and case-sensitive, and one unknown name ends the program with the known ones
// listed. The fallback is not checked against known. Order and duplicates are kept, so a caller
// that wants each name once has to remove repeats itself.
QStringList names(const QCommandLineParser &parser, const QString &name, const QStringList &fallback,
                  const QStringList &known)
{
    if (!parser.isSet(name))
        return fallback;
    QStringList values;
    for (const QString &part : parser.value(name).split(',', Qt::SkipEmptyParts)) {
        const QString value = part.trimmed();
        if (!known.contains(value))
            refuse(QStringLiteral("--%1: unknown \"%2\" (known: %3)").arg(name, value, known.join(',')));
        values << value;
    }
    return values;
}

// Smaller sizes and shorter windows: the whole program in about a minute.
void makeQuick(BenchOptions &options)
{
    options.quick = true;
    options.threads = {10, 50};
    options.windowStart = 2.0;
    options.windowEnd = 5.0;
    options.faultThreads = {50};
    options.guiWords = {10000, 100000};
    options.guiSeconds = 2.0;
    options.resultsWords = 100000;
    options.resultsSeconds = 4.0;
    options.historyWords = 100000;
    // Words and seeds both shrink by a factor of ten, so the limit derived from them stays at 1000
    // words per cell, as in a full run.
    options.words = 100000;
    options.seeds = 100;
    options.expansionSeeds = 2;
    options.replyRounds = 20;
    // Has to stay above 3, because parseBenchOptions() applies that check to this value too when
    // --proxy-seconds is absent.
    options.proxySeconds = 5.0;
}

} // namespace

BenchOptions parseBenchOptions(const QStringList &arguments)
{
    BenchOptions options;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Lexifold benchmark: harvest rate through the engine over http and https, round trips per "
        "request, a source that never answers, the window's responsiveness, store memory and exports, "
        "expansion and reply extraction. Prints figures; asserts nothing.");
    parser.addHelpOption();
    // Entries with a third string take a value; those without one, such as quick, are switches
    // read with isSet(). The defaults quoted in the texts are typed by hand, not read from
    // BenchOptions or makeQuick(), so a default changed there has to be changed here too.
    parser.addOptions({
        {"quick", "Small sizes and short windows (about a minute), for smoke runs. "
                  "Flags given as well override its values."},
        {"sections", "Comma-separated, run in this order: hostile, store (or export), replies, "
                     "harvest, roundtrips, hosts, fault, expansion, gui, results, history, proxies (default all).", "list"},
        {"threads", "Harvest pool threads, comma-separated (default 10,50,200; quick 10,50).", "list"},
        {"latency-ms", "Fixture reply delay in ms for harvest, fault and gui (default 100).", "ms"},
        {"window", "Steady window in seconds after the run starts, as start,end "
                   "(default 2,12; quick 2,5).", "a,b"},
        {"schemes", "http, https or both, for harvest and roundtrips (default http,https).", "list"},
        {"relay-delay-ms", "Delay each way of the relay in roundtrips (default 25).", "ms"},
        {"relay-threads", "Pool threads in roundtrips (default 4).", "n"},
        {"fault-threads", "Pool threads in fault, comma-separated (default 10,50; quick 50).", "list"},
        {"fault-source", "Source that never answers in fault (default the first, 百度).", "name"},
        {"stall-s", "Stall limit in seconds for fault (default 0: the engine's own, 10 s).", "s"},
        {"layered-threads", "Pool threads of fault's three-seed runs (default 10).", "n"},
        {"layered-s", "Seconds from the start counted in fault's three-seed runs (default 25).", "s"},
        {"hostile-threads", "Pool threads of the window against hostile replies (default 200).", "n"},
        {"hostile-seconds", "Seconds from the start to the close in hostile (default 6).", "s"},
        {"hostile-modes", "Fixture modes of hostile, comma-separated (default big,zipbomb,bomb,endless).",
         "list"},
        {"hostile-child", "Internal: measure the first hostile mode in this process and print one line."},
        {"hostile-close-busy", "Internal: with --hostile-child, close once every thread is busy."},
        {"gui-words", "Stored words for the window runs, comma-separated; the exports use the "
                      "largest (default 10000,100000,1000000; quick 10000,100000).", "list"},
        {"gui-threads", "Pool threads of the window's runs (default 50).", "n"},
        {"gui-seconds", "How long each window run is watched (default 5; quick 2).", "s"},
        {"history-words", "Words of the big run in the history section (default 1000000; quick 100000).", "n"},
        {"history-runs", "Runs in the history section's file, the big one included (default 200).", "n"},
        {"history-threads", "Pool threads of the history section's harvests (default 50).", "n"},
        {"results-words", "Stored words of the results section (default 1000000; quick 100000).", "n"},
        {"results-threads", "Pool threads of the run the results window follows (default 200).", "n"},
        {"results-seconds", "How long the following is watched (default 10; quick 4).", "s"},
        {"words", "Words in the store section (default 1000000; quick 100000).", "n"},
        {"seeds", "Seed words of the store and window sections (default 1000; quick 100).", "n"},
        {"limit", "Words per spreadsheet cell in store (default words / seeds).", "n"},
        {"proxy-members", "Proxy list sizes of proxies, comma-separated (default 1,2,4,8).", "list"},
        {"proxy-threads", "Pool threads of proxies, comma-separated (default 2,8).", "list"},
        {"proxy-seconds", "End of the measured window of proxies, from 2 s on (default 8; quick 5).", "s"},
        {"expansion-seeds", "Seeds of the expansion section (default 5; quick 2).", "n"},
        {"suggestions", "Suggestions per fixture reply, up to 26 (default 10).", "n"},
        {"reply-rounds", "Timed passes over each typical reply (default 200; quick 20).", "n"},
        {"server", "Fixture server script.", "path"},
        {"relay", "Delaying relay script.", "path"},
        {"python", "Python that runs the fixture and relay (default /usr/bin/python3).", "path"},
    });
    // Exits by itself on --help and on an unknown flag, so the code below has only the values of
    // known flags to check.
    parser.process(arguments);

    // Comes before the other flags are applied, wherever it stands on the command line: "--threads
    // 5 --quick" still runs 5 threads, with the quick window of 2 to 5 s. Moved further down, it
    // would overwrite what the user asked for.
    if (parser.isSet("quick"))
        makeQuick(options);
    options.sections = names(parser, "sections", options.sections,
                             {"hostile", "store", "export", "replies", "harvest", "roundtrips", "hosts", "fault", "expansion", "gui",
                              "results", "history", "proxies"});
    // "export" is another name for "store". It is renamed before the duplicates go, so
    // "export,gui,store" becomes "store,gui,store" and then "store,gui"; the other way round,
    // store would stay in the list twice.
    for (QString &section : options.sections)
        if (section == QLatin1String("export"))
            section = QStringLiteral("store");
    options.sections.removeDuplicates();
    options.threads = numbers(parser, "threads", options.threads);
    options.latencyMs = number(parser, "latency-ms", options.latencyMs, true);
    // Empty parts are kept here, unlike in numbers(), so "2,,5" has three parts and is refused.
    // With only one part, value(1) gives an empty string that fails to convert, so no index runs
    // out of range. A start of 0 is allowed, and end > start keeps window() positive.
    if (parser.isSet("window")) {
        const QStringList parts = parser.value("window").split(',');
        bool okA = false;
        bool okB = false;
        const double a = parts.value(0).toDouble(&okA);
        const double b = parts.value(1).toDouble(&okB);
        if (parts.size() != 2 || !okA || !okB || a < 0 || b <= a)
            refuse(QStringLiteral("--window wants start,end in seconds with start < end"));
        options.windowStart = a;
        options.windowEnd = b;
    }
    options.schemes = names(parser, "schemes", options.schemes, {"http", "https"});
    options.relayDelayMs = number(parser, "relay-delay-ms", options.relayDelayMs, false);
    options.relayThreads = number(parser, "relay-threads", options.relayThreads, false);
    options.faultThreads = numbers(parser, "fault-threads", options.faultThreads);
    if (parser.isSet("fault-source"))
        options.faultSource = parser.value("fault-source");
    options.stallSeconds = number(parser, "stall-s", options.stallSeconds, true);
    options.layeredThreads = number(parser, "layered-threads", options.layeredThreads, false);
    options.layeredSeconds = seconds(parser, "layered-s", options.layeredSeconds);
    options.hostileThreads = number(parser, "hostile-threads", options.hostileThreads, false);
    options.hostileSeconds = seconds(parser, "hostile-seconds", options.hostileSeconds);
    // "reset" and "loop" can be asked for by name but are not among the default modes.
    options.hostileModes = names(parser, "hostile-modes", options.hostileModes,
                                 {"big", "zipbomb", "bomb", "endless", "reset", "loop"});
    options.hostileChild = parser.isSet("hostile-child");
    options.hostileCloseBusy = parser.isSet("hostile-close-busy");
    options.guiWords = numbers(parser, "gui-words", options.guiWords);
    options.guiThreads = number(parser, "gui-threads", options.guiThreads, false);
    options.guiSeconds = seconds(parser, "gui-seconds", options.guiSeconds);
    options.resultsWords = number(parser, "results-words", options.resultsWords, false);
    options.historyWords = number(parser, "history-words", options.historyWords, false);
    options.historyRuns = number(parser, "history-runs", options.historyRuns, false);
    options.historyThreads = number(parser, "history-threads", options.historyThreads, false);
    options.resultsThreads = number(parser, "results-threads", options.resultsThreads, false);
    options.resultsSeconds = seconds(parser, "results-seconds", options.resultsSeconds);
    options.words = number(parser, "words", options.words, false);
    options.seeds = number(parser, "seeds", options.seeds, false);
    // Needs the final words and seeds, so it follows both. Zero, typed or by default, means words
    // / seeds: 1000000 / 1000 gives 1000. seeds can't be zero here, since number() refuses that,
    // and qMax keeps the limit at 1 when there are more seeds than words, as in 5 / 10.
    options.limit = number(parser, "limit", 0, true);
    if (options.limit == 0)
        options.limit = qMax(1, options.words / options.seeds);
    options.proxyMembers = numbers(parser, "proxy-members", options.proxyMembers);
    options.proxyThreads = numbers(parser, "proxy-threads", options.proxyThreads);
    options.proxySeconds = seconds(parser, "proxy-seconds", options.proxySeconds);
    // The measured window opens 2 s after the start, so this leaves it more than one second long.
    if (options.proxySeconds <= 3)
        refuse(QStringLiteral("--proxy-seconds wants more than 3"));
    options.expansionSeeds = number(parser, "expansion-seeds", options.expansionSeeds, false);
    // Too large a number is lowered without a message, so 40 becomes 26; zero is accepted.
    options.suggestions = qMin(26, number(parser, "suggestions", options.suggestions, true));
    options.replyRounds = number(parser, "reply-rounds", options.replyRounds, false);
    if (parser.isSet("server"))
        options.serverScript = parser.value("server");
    if (parser.isSet("relay"))
        options.relayScript = parser.value("relay");
    if (parser.isSet("python"))
        options.python = parser.value("python");
    // Checked last, on the final values, so a count is held to the cap whether it came from a
    // flag, from --quick or from a default. Exactly kMaxThreads still passes.
    for (int threads : options.threads + options.faultThreads
                           + QList<int>{options.guiThreads, options.layeredThreads,
                                        options.hostileThreads, options.resultsThreads})
        if (threads > kMaxThreads)
            refuse(QStringLiteral("a run takes at most %1 threads").arg(kMaxThreads));
    return options;
}
