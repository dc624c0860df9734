#include "benchoptions.h"

#include <QCommandLineParser>

#include <cstdio>
#include <cstdlib>

namespace {

int positiveNumber(const QCommandLineParser &parser, const QString &name, int fallback, bool zeroOk)
{
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const int value = parser.value(name).toInt(&ok, 10);
    if (!ok || value < 0 || (value == 0 && !zeroOk)) {
        std::fprintf(stderr, "--%s wants a %s number\n", qPrintable(name),
                     zeroOk ? "non-negative" : "positive");
        std::exit(2);
    }
    return value;
}

} // namespace

BenchOptions parseBenchOptions(const QStringList &arguments)
{
    BenchOptions options;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Lexifold benchmark: store memory, exports, reply extraction and decoding, "
        "and a harvest against the fixture suggestion server.");
    parser.addHelpOption();
    parser.addOptions({
        {"words", "Words in the store (default 1000000).", "n"},
        {"seeds", "Seed words (default 1000).", "n"},
        {"limit", "Words per spreadsheet cell (default words / seeds).", "n"},
        {"latency-ms", "Fixture reply delay in ms (default 100).", "ms"},
        {"threads", "Harvest pool threads (default 10).", "n"},
        {"requests", "Harvest requests (default 500).", "n"},
        {"suggestions", "Suggestions per fixture reply, up to 26 (default 10).", "n"},
        {"reply-rounds", "Timed passes over each typical reply (default 200).", "n"},
        {"sections", "Comma-separated: export,replies,harvest (default all).", "list"},
        {"server", "Fixture server script.", "path"},
        {"python", "Python that runs the fixture (default /usr/bin/python3).", "path"},
    });
    parser.process(arguments);

    options.words = positiveNumber(parser, "words", options.words, false);
    options.seeds = positiveNumber(parser, "seeds", options.seeds, false);
    options.limit = positiveNumber(parser, "limit", 0, true);
    if (options.limit == 0)
        options.limit = qMax(1, options.words / options.seeds);
    options.latencyMs = positiveNumber(parser, "latency-ms", options.latencyMs, true);
    options.threads = positiveNumber(parser, "threads", options.threads, false);
    options.requests = positiveNumber(parser, "requests", options.requests, false);
    options.suggestions = qMin(26, positiveNumber(parser, "suggestions", options.suggestions, true));
    options.replyRounds = positiveNumber(parser, "reply-rounds", options.replyRounds, false);
    if (parser.isSet("sections"))
        options.sections = parser.value("sections").split(',', Qt::SkipEmptyParts);
    if (parser.isSet("server"))
        options.serverScript = parser.value("server");
    if (parser.isSet("python"))
        options.python = parser.value("python");
    return options;
}
