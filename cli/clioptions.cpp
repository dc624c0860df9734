/*
 * Turns the argument list into a CliParse that says whether to run, show the help or version, or
 * fail with a message. Options declares the command line once, setUp registers it with a Qt
 * parser, and both parseCliArguments and cliHelpText go through setUp, so what is accepted and
 * what is documented stay together. parseCliArguments then works from the mode to the inputs, the
 * limits and the output, and returns at the first problem. Files named on the command line are
 * only recorded by path here; outputPathProblem is the separate step that looks at the file
 * system.
 */
#include "clioptions.h"

#include "cliharvestoptions.h"
#include "exclusion.h"
#include "expansion.h"
#include "filecommit.h"
#include "harvestoptions.h"
#include "market.h"
#include "netoptions.h"
#include "runinput.h"
#include "seedinput.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace {

// Fixed name for the usage line, put there by cliHelpText in place of the path the program was
// started with.
const QString kProgram = QStringLiteral("lexifold-cli");

// The limits come from the constants that define them, so the help follows when one changes. Each
// arg() call fills the lowest numbered placeholder still left, so the calls at the end must stay
// in the order %1 to %7. Sizes are divided down to whole megabytes: kMaxListFileBytes is 1048576,
// which prints as 1, and a limit that is not a multiple of 1048576 would print rounded down.
QString helpEpilogue()
{
    return QStringLiteral(
               "Seeds: UTF-8 text, one seed per line. A carriage return at the end of a\n"
               "line is removed and empty lines are dropped; nothing else is trimmed.\n"
               "At most %1 seeds and %2 MB. A file without a seed is refused.\n"
               "\n"
               "Output formats, picked by the extension of --out or by --format:\n"
               "  txt    every stored word, one per line\n"
               "  xlsx   one row per seed: the seed, then its words joined by \",\"\n"
               "         (at most --quota of them); not to standard output\n"
               "  csv    header word,layer,parent,root,sources,best_position,replies,\n"
               "         score, then one row per stored word in key order (UTF-8,\n"
               "         RFC 4180 quoting, CR LF line ends); seeds have layer 1 and\n"
               "         empty parent and root. sources: the names of the sources\n"
               "         that suggested the word, joined by \"|\"; best_position: the\n"
               "         best place any gave it (1 = first, empty when none did);\n"
               "         replies: how many replies carried it; score: the sum over\n"
               "         its sources of 1/(60 + best position in that source). A cell\n"
               "         that begins with =, +, -, @, a tab or a carriage return gets\n"
               "         a leading ' so that spreadsheet programs do not run it as a\n"
               "         formula (--csv-raw writes it as stored)\n"
               "  jsonl  the same rows, exactly as stored, one JSON object per line:\n"
               "         {\"word\":...,\"layer\":...,\"parent\":...,\"root\":...,\n"
               "         \"sources\":...,\"best_position\":...,\"replies\":...,\n"
               "         \"score\":...} (best_position null when no reply carried it)\n"
               "\n"
               "Modifier and exclusion files: UTF-8 text, one entry per line, trimmed,\n"
               "blank lines ignored, at most %3 MB. A modifier file holds 1 to %4\n"
               "patterns of at most %5 characters, each with \"*\" for the seed\n"
               "(\"* 价格\" also asks \"<seed> 价格\"); what they bring counts toward\n"
               "the seed's quota. An exclusion file holds at most %6 words of at\n"
               "most %7 characters, cleaned as suggestions are (\"/\", backslashes and\n"
               "tags go, spaces follow --spaces); a suggestion that contains one\n"
               "(Latin letters in any case) is neither stored nor asked about, and\n"
               "the log says how many were dropped.\n"
               "\n"
               "Hosts, client values, the net.* limits and what the window's options\n"
               "dialog saved (modifiers, exclusion words, text rules, proxy) come\n"
               "from the settings store the window uses (organisation Vellmark,\n"
               "application S7), so a source repaired there works here too.\n"
               "\n"
               "Progress goes to standard error: a line redrawn twice a second on a\n"
               "terminal, a plain line every 5 seconds otherwise. The run's log lines\n"
               "go there too. Once the run works on its last layer the line ends with\n"
               "an estimate of the time left (the words still due there times the\n"
               "ticked sources, plus the requests under way, at the current rate);\n"
               "before that it says the time left is not known yet.\n"
               "\n"
               "History: each run is written as it goes, word by word, to\n"
               "harvests.sqlite in the user's data folder (~/.local/share/Vellmark/S7;\n"
               "history.path and history.enabled in the settings store, or --db and\n"
               "--no-history). A run that was killed or stopped goes on with --resume\n"
               "or --resume-run, with the sources, limits and options it was started\n"
               "with (the ones given are ignored); what a source answered before is\n"
               "not asked of it again, and --out gets all the run's words.\n"
               "\n"
               "Ctrl-C or SIGTERM stops the run and still writes what was collected;\n"
               "the exit code then follows the rules below. A second Ctrl-C quits at\n"
               "once without writing (exit code 130).\n"
               "\n"
               "Before the first request the output is tried: a temporary file is\n"
               "created beside it and removed. If writing still fails at the end,\n"
               "the words go to a new file in the user's data folder\n"
               "(~/.local/share/lexifold-cli), or else in the current folder, in\n"
               "the same format; standard error names it.\n"
               "\n"
               "Exit codes:\n"
               "  0  the run ended, or was stopped, and the output was written\n"
               "  1  the output could not be written (the words were saved\n"
               "     elsewhere, as said above, if they could be)\n"
               "  2  bad arguments or seeds, or an output that cannot be\n"
               "     created; nothing was asked\n"
               "  3  every request of the run failed (the output is still written)\n")
        .arg(kMaxSeeds)
        .arg(kMaxSeedBytes / (1024 * 1024))
        .arg(kMaxListFileBytes / (1024 * 1024))
        .arg(kMaxModifierPatterns)
        .arg(kMaxModifierPatternLength)
        .arg(kMaxExcludedWords)
        .arg(kMaxExcludedWordLength);
}

// The options in the order --help lists them.
struct Options
{
    // A plain option, not Qt's built-in help option, so that parseCliArguments decides what
    // happens and the parser neither prints nor exits by itself.
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("Show the version and exit.")};
    // The third argument, the value name, is what makes an option take a value; options without
    // one, such as --version, are switches that are either set or not. The same holds for the
    // options below.
    QCommandLineOption seeds{{QStringLiteral("s"), QStringLiteral("seeds")},
                             QStringLiteral("Read the seeds from <file> (\"-\": standard input, "
                                            "the default)."),
                             QStringLiteral("file")};
    // The number in this text is fixed wording. The real default is every name in the sourceNames
    // passed to parseCliArguments, so the text has to be changed by hand when the table grows or
    // shrinks.
    QCommandLineOption sources{QStringLiteral("sources"),
                               QStringLiteral("Ask only these sources: display names separated "
                                              "by commas, e.g. 百度,必应,Youtobe. Default: all 27."),
                               QStringLiteral("list")};
    // The default is only described here. When the option is absent, parseCliArguments leaves the
    // member of CliOptions as it was initialised, so the two have to be changed together. The same
    // goes for --quota and --threads.
    QCommandLineOption depth{{QStringLiteral("d"), QStringLiteral("depth")},
                             QStringLiteral("Layers to collect; 0 or 1 asks about the seeds only. "
                                            "Default: 10."),
                             QStringLiteral("n")};
    QCommandLineOption quota{QStringLiteral("quota"),
                             QStringLiteral("Words to collect per seed; 0 asks nothing. "
                                            "Default: 10."),
                             QStringLiteral("n")};
    // One arg() call replaces both occurrences of %1, so the limit is passed once.
    QCommandLineOption threads{{QStringLiteral("t"), QStringLiteral("threads")},
                               QStringLiteral("Requests at a time, 1 to %1; more is lowered to %1. "
                                              "Default: 10.")
                                   .arg(kMaxThreads),
                               QStringLiteral("n")};
    QCommandLineOption requireSeed{QStringLiteral("require-seed"),
                                   QStringLiteral("Keep only words that contain their seed.")};
    // Takes a value and is not a mere switch, because there are three cases to tell apart: on,
    // off, and not given, which leaves the saved choice in force.
    QCommandLineOption modifiers{QStringLiteral("modifiers"),
                                 QStringLiteral("Also ask about each seed with every modifier "
                                                "pattern, \"*\" standing for the seed. Default: "
                                                "the saved choice (off unless changed in the "
                                                "window)."),
                                 QStringLiteral("on|off")};
    QCommandLineOption modifierFile{QStringLiteral("modifier-file"),
                                    QStringLiteral("Modifier patterns from <file> instead of the "
                                                   "saved ones; turns modifiers on unless "
                                                   "--modifiers off is given."),
                                    QStringLiteral("file")};
    QCommandLineOption excludeFile{QStringLiteral("exclude-file"),
                                   QStringLiteral("Exclusion words from <file> instead of the "
                                                  "saved ones; an empty file drops them."),
                                   QStringLiteral("file")};
    // The three arg() calls fill the lowest limit, the highest limit and the default, in that
    // order.
    QCommandLineOption maxLength{QStringLiteral("max-length"),
                                 QStringLiteral("Keep suggestions of at most <n> characters "
                                                "(UTF-16 code units, after cleaning), %1 to %2; "
                                                "longer ones are counted in the closing lines. "
                                                "Default: the saved value (%3 unless changed).")
                                     .arg(kLowestMaxSuggestionLength)
                                     .arg(kHighestMaxSuggestionLength)
                                     .arg(kDefaultMaxSuggestionLength),
                                 QStringLiteral("n")};
    QCommandLineOption latinSpaces{QStringLiteral("spaces"),
                                   QStringLiteral("latin: one space stays between two Latin "
                                                  "letters or digits (\"air fryer\"), every "
                                                  "other space goes; none: every space goes, as "
                                                  "in older versions. Default: the saved choice "
                                                  "(latin unless changed)."),
                                   QStringLiteral("latin|none")};
    // readProxy tells the three forms apart: "none" and "env" are matched as words, and whatever
    // else is given has to pass as a URL.
    QCommandLineOption proxy{QStringLiteral("proxy"),
                             QStringLiteral("none (direct, even when http_proxy is set), env "
                                            "(libcurl reads http_proxy, https_proxy, ALL_PROXY "
                                            "and NO_PROXY) or a URL such as "
                                            "http://host:port or socks5://host:port, without "
                                            "user name or password. Default: "
                                            "the saved choice (none unless changed)."),
                             QStringLiteral("proxy")};
    // Excludes --proxy; parseCliArguments refuses the two together.
    QCommandLineOption proxyFile{QStringLiteral("proxy-file"),
                                 QStringLiteral("Take the requests through the proxies listed "
                                                "in <file>, one a line (direct, "
                                                "scheme://host:port, optionally followed by "
                                                "credentials-env=NAME), in turn, each resting "
                                                "after failures. Instead of --proxy."),
                                 QStringLiteral("file")};
    QCommandLineOption market{QStringLiteral("market"),
                              QStringLiteral("Ask the international sources (Bing, Google, "
                                             "Yahoo, DuckDuckGo, Amazon, YouTube) for this "
                                             "language and country, e.g. de-DE or en-GB; see "
                                             "docs/source-settings.md. Default: the saved "
                                             "choice (each source's built-in values unless "
                                             "changed)."),
                              QStringLiteral("ll-CC")};
    // Marked as required only in the text, since the Qt parser has no notion of a required option.
    // parseCliArguments enforces it, and only after --help, --version and --list-runs have
    // returned.
    QCommandLineOption out{{QStringLiteral("o"), QStringLiteral("out")},
                           QStringLiteral("Write the words to <path> (required; \"-\": standard "
                                          "output, then --format is needed). A file is replaced "
                                          "only once it is written completely; a device or "
                                          "named pipe is written directly."),
                           QStringLiteral("path")};
    QCommandLineOption format{{QStringLiteral("f"), QStringLiteral("format")},
                              QStringLiteral("txt, xlsx, csv or jsonl; overrides the extension "
                                             "of --out."),
                              QStringLiteral("format")};
    QCommandLineOption csvRaw{QStringLiteral("csv-raw"),
                              QStringLiteral("CSV only: write cells that begin with =, +, -, @, "
                                             "a tab or a carriage return as stored, without the "
                                             "leading ' that keeps spreadsheet programs from "
                                             "running them as formulas.")};
    // An empty value is refused during parsing, and a file named here switches the history on even
    // if the settings have it off (see cliHistorySettings).
    QCommandLineOption db{QStringLiteral("db"),
                          QStringLiteral("Keep the history in <file> instead of history.path of "
                                         "the settings (harvests.sqlite in the user's data "
                                         "folder unless changed)."),
                          QStringLiteral("file")};
    QCommandLineOption noHistory{QStringLiteral("no-history"),
                                 QStringLiteral("Run without a history: nothing is written to "
                                                "it, and the run cannot be resumed.")};
    QCommandLineOption resume{QStringLiteral("resume"),
                              QStringLiteral("Go on with the last interrupted or stopped run "
                                             "(no seeds: they come from the history).")};
    // Shares CliOptions::runId with --export-run, which works because the two cannot be given
    // together.
    QCommandLineOption resumeRun{QStringLiteral("resume-run"),
                                 QStringLiteral("Go on with the run <id> (see --list-runs)."),
                                 QStringLiteral("id")};
    QCommandLineOption listRuns{QStringLiteral("list-runs"),
                                QStringLiteral("Print the runs of the history, newest first "
                                               "(id, start, status, words, seeds), and exit.")};
    QCommandLineOption exportRun{QStringLiteral("export-run"),
                                 QStringLiteral("Write the words of the run <id> to --out, in "
                                                "any of the four formats, and exit."),
                                 QStringLiteral("id")};
    QCommandLineOption onlyNew{QStringLiteral("only-new"),
                               QStringLiteral("Write only the words that no earlier run of the "
                                              "history holds; the closing line says how many "
                                              "were new. Everything is still asked.")};
    QCommandLineOption quiet{QStringLiteral("quiet"),
                             QStringLiteral("No progress display and no summary; log lines, "
                                            "warnings and errors still go to standard error.")};
};

// Used for parsing and for the help text alike. The parser must be new, as adding an option name
// twice is refused by Qt.
void setUp(QCommandLineParser &parser, const Options &o)
{
    parser.setApplicationDescription(
        QStringLiteral("Harvests search-suggestion keywords without a window: asks the\n"
                       "suggestion sources about every seed, layer by layer, and writes\n"
                       "every word found to one file."));
    // Lets options follow the seeds file, as in "seeds.txt --out words.csv". After a bare "--"
    // everything counts as positional, which is how a file name that begins with a dash can be
    // given.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // The order here is the order in the help. An option declared in Options but left out of this
    // list is unknown to the parser: giving it is an error, and isSet() is false for it.
    parser.addOptions({o.help, o.version, o.seeds, o.sources, o.depth, o.quota, o.threads,
                       o.requireSeed, o.modifiers, o.modifierFile, o.excludeFile,
                       o.maxLength, o.latinSpaces, o.proxy, o.proxyFile, o.market, o.out, o.format, o.csvRaw, o.db,
                       o.noHistory, o.resume, o.resumeRun, o.listRuns, o.exportRun, o.onlyNew,
                       o.quiet});
    // This only documents the argument in the help. Qt does not limit how many are given, so
    // parseCliArguments counts them itself.
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("Seeds file, instead of --seeds."),
                                 QStringLiteral("[file]"));
}

// A whole number of at least `least`; false with a reason otherwise.
bool readCount(const QString &name, const QString &text, int least, int *value, QString *error)
{
    bool ok = false;
    // The whole text must be a decimal number: "12x", "0x10", an empty value and one too large for
    // int, such as 3000000000, all leave ok false. They end in the same message as a number below
    // least, for example "-1" for --depth.
    const int number = text.trimmed().toInt(&ok, 10);
    // *value is written only after this test, so a refused text leaves the caller's default
    // untouched.
    if (!ok || number < least) {
        *error = QStringLiteral("--%1: expected a whole number of %2 or more, got \"%3\"")
                     .arg(name)
                     .arg(least)
                     .arg(text);
        return false;
    }
    *value = number;
    return true;
}

// Turns names into indexes of the source table. *indexes must be empty on entry, since the result
// is added to it and its emptiness at the end means that no name was given. With the names A, B
// and C, the text "C, a,,C" gives 2, then 0, skips the empty part and the repeated C, and ends
// sorted as 0, 2.
bool readSources(const QString &text, const QStringList &names, QList<int> *indexes,
                 QString *error)
{
    // Built up front because both error messages list the valid names.
    const QString valid = names.join(QLatin1Char(','));
    for (const QString &item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString name = item.trimmed();
        // SkipEmptyParts drops only parts of no length; one made of spaces, as in "A, ,B", becomes
        // empty after trimming and is dropped here.
        if (name.isEmpty())
            continue;
        // An exact match goes first and letter case is ignored only when there is none, so names
        // that differ in case alone can each still be reached. In the loop the first such name in
        // the table wins, as found >= 0 ends it.
        int found = names.indexOf(name);
        for (int i = 0; found < 0 && i < names.size(); ++i)
            if (names.at(i).compare(name, Qt::CaseInsensitive) == 0)
                found = i;
        // One unknown name refuses the whole list, so a typing error cannot quietly shrink the
        // run. Both texts go into a single arg() call so that a "%2" typed as part of a name is
        // not taken for the second placeholder.
        if (found < 0) {
            *error = QStringLiteral("--sources: unknown source \"%1\"; valid names: %2")
                         .arg(name, valid);
            return false;
        }
        // A source named twice, or once in each letter case, is kept once.
        if (!indexes->contains(found))
            indexes->append(found);
    }
    // Reached with an empty value or one made of commas and spaces, such as ", ,". It is refused
    // and does not fall back to all sources.
    if (indexes->isEmpty()) {
        *error = QStringLiteral("--sources: no source named; valid names: %1").arg(valid);
        return false;
    }
    // Puts the sources in table order whatever order they were typed in, the same ascending order
    // as the default list and the one applyRunSettings produces.
    std::sort(indexes->begin(), indexes->end());
    return true;
}

// One of two words (any case, spaces around allowed) for On and Off.
bool readSwitch(const QString &text, QLatin1String on, QLatin1String off,
                CliOptions::Switch *value)
{
    // The text is lowered before the comparison, so on and off must be passed in lower case or
    // they would never match. On failure *value is left alone and the caller words the message, as
    // only it knows the option's name.
    const QString lower = text.trimmed().toLower();
    if (lower == on)
        *value = CliOptions::Switch::On;
    else if (lower == off)
        *value = CliOptions::Switch::Off;
    else
        return false;
    return true;
}

// The value is not repeated in the message: it may hold what should not be
// shown, such as a password.
bool readProxy(const QString &text, CliOptions *options, QString *error)
{
    // Lowered only to recognise the two words; the URL is checked and stored from the original
    // text, so its letter case is kept.
    const QString lower = text.trimmed().toLower();
    if (lower == QLatin1String("none")) {
        options->proxyMode = kProxyNone;
        return true;
    }
    if (lower == QLatin1String("env")) {
        options->proxyMode = kProxyEnvironment;
        return true;
    }
    const int schemeEnd = text.indexOf(QLatin1String("://"));
    if (schemeEnd > 0 && text.indexOf(QLatin1Char('@'), schemeEnd) >= 0) {
        *error = QStringLiteral("--proxy: a user name or password in the proxy URL is not "
                                "accepted");
        return false;
    }
    const QString invalid = validateProxyUrl(text);
    if (!invalid.isEmpty()) {
        *error = QStringLiteral("--proxy: expected none, env or scheme://host:port (%1)")
                     .arg(invalid);
        return false;
    }
    // Mode and URL are set together and only after both checks. For "none" and "env" the URL
    // member is not touched.
    options->proxyMode = kProxyUrl;
    options->proxyUrl = text.trimmed();
    return true;
}

bool readRunId(const QString &name, const QString &text, qint64 *id, QString *error)
{
    bool ok = false;
    // Read as 64 bits to match the type of the run id; a number too large for that leaves ok false
    // and is refused like any other bad text.
    const qint64 number = text.trimmed().toLongLong(&ok, 10);
    // Ids start at 1, so 0 and negative numbers are refused here without a look at the history.
    // Whether a run with this id exists is not known at this point.
    if (!ok || number < 1) {
        *error = QStringLiteral("--%1: expected a run id (a whole number of 1 or more, see "
                                "--list-runs), got \"%2\"")
                     .arg(name, text);
        return false;
    }
    *id = number;
    return true;
}

// Starts from a new CliParse, so options and notes gathered before the error do not reach the
// caller along with it.
CliParse fail(const QString &error)
{
    CliParse result;
    result.action = CliParse::Fail;
    result.error = error;
    return result;
}

} // namespace

// sourceNames is the source table in its own order; the indexes in options.sources refer to
// positions in it, so the caller has to use the same list afterwards. The order of the checks
// matters: the mode is settled first because later checks depend on it, and the format before the
// checks on standard output and --csv-raw.
CliParse parseCliArguments(const QStringList &arguments, const QStringList &sourceNames)
{
    QCommandLineParser parser;
    const Options o;
    setUp(parser, o);
    // parse() reports a problem by returning false, where process() would print it and end the
    // program. An unknown option or a missing value therefore fails here, even when --help is
    // given too.
    if (!parser.parse(arguments))
        return fail(parser.errorText());

    CliParse result;
    // Help and version are answered before any value is checked, so they work without --out and
    // beside values that would be refused further down.
    if (parser.isSet(o.help)) {
        result.action = CliParse::Help;
        return result;
    }
    if (parser.isSet(o.version)) {
        result.action = CliParse::Version;
        return result;
    }

    // A reference into result: filling options fills what is returned at the end.
    CliOptions &options = result.options;
    QString error;
    // One thing at a time: a harvest, a resume, the list or an export.
    const int modes = int(parser.isSet(o.resume)) + int(parser.isSet(o.resumeRun))
                      + int(parser.isSet(o.listRuns)) + int(parser.isSet(o.exportRun));
    // Counts the modes given, each adding 1: --resume with --list-runs makes 2 and is refused, a
    // plain harvest makes 0. After this the order of the branches below cannot matter.
    if (modes > 1)
        return fail(QStringLiteral("give only one of --resume, --resume-run, --list-runs and "
                                   "--export-run"));
    // Both resume options lead to the same mode. With --resume no id is read, so runId keeps its
    // initial value; --resume-run fills it below.
    if (parser.isSet(o.resume) || parser.isSet(o.resumeRun))
        options.mode = CliOptions::Mode::Resume;
    else if (parser.isSet(o.listRuns))
        options.mode = CliOptions::Mode::ListRuns;
    else if (parser.isSet(o.exportRun))
        options.mode = CliOptions::Mode::ExportRun;
    if (parser.isSet(o.resumeRun)
        && !readRunId(QStringLiteral("resume-run"), parser.value(o.resumeRun), &options.runId,
                      &error))
        return fail(error);
    if (parser.isSet(o.exportRun)
        && !readRunId(QStringLiteral("export-run"), parser.value(o.exportRun), &options.runId,
                      &error))
        return fail(error);
    options.noHistory = parser.isSet(o.noHistory);
    // Needs the mode to be settled. Only a harvest can do without the history, as the other modes
    // take their runs from it.
    if (options.noHistory && options.mode != CliOptions::Mode::Harvest)
        return fail(QStringLiteral("--no-history: --resume, --resume-run, --list-runs and "
                                   "--export-run need the history"));
    if (parser.isSet(o.db)) {
        options.dbPath = parser.value(o.db);
        // cliHistorySettings takes an empty dbPath to mean that --db was not given, so letting one
        // through would silently use the saved path.
        if (options.dbPath.isEmpty())
            return fail(QStringLiteral("--db: empty file name"));
    }
    options.onlyNew = parser.isSet(o.onlyNew);
    // Both ways of naming seeds are checked, the option and the positional argument, so that a
    // seeds file is not accepted and then ignored.
    if (options.mode != CliOptions::Mode::Harvest
        && (parser.isSet(o.seeds) || !parser.positionalArguments().isEmpty()))
        return fail(QStringLiteral("seeds are not read with --resume, --resume-run, --list-runs "
                                   "or --export-run"));
    // Returns before --out is demanded, as the list needs no output file. --db has been read by
    // now and counts; the options below are not looked at in this mode, so their values are not
    // checked either.
    if (options.mode == CliOptions::Mode::ListRuns) {
        result.action = CliParse::Run;
        return result;
    }

    const QStringList positional = parser.positionalArguments();
    // The second argument is the one named in the message. A frequent cause is an unquoted file
    // name with a space: my seeds.txt arrives as "my" and "seeds.txt".
    if (positional.size() > 1)
        return fail(QStringLiteral("unexpected argument \"%1\": give one seeds file")
                        .arg(positional.at(1)));
    // Two seeds files are refused, since neither has a better claim than the other.
    if (!positional.isEmpty() && parser.isSet(o.seeds))
        return fail(QStringLiteral("--seeds: the seeds file \"%1\" is already given as an argument")
                        .arg(positional.first()));
    if (!positional.isEmpty())
        options.seedsPath = positional.first();
    else if (parser.isSet(o.seeds))
        options.seedsPath = parser.value(o.seeds);
    // Catches an empty value such as --seeds "". When no seeds file is given the initial value of
    // seedsPath is tested, also when resuming or exporting, so that default must not be empty.
    if (options.seedsPath.isEmpty())
        return fail(QStringLiteral("--seeds: empty file name"));

    if (parser.isSet(o.sources)) {
        if (!readSources(parser.value(o.sources), sourceNames, &options.sources, &error))
            return fail(error);
    } else {
        // All sources, in table order. The list is written out in full, so code that reads it
        // needs no special case for "not given".
        for (int i = 0; i < sourceNames.size(); ++i)
            options.sources.append(i);
    }

    // 0 is allowed for depth and for quota, hence the lower bound of 0 in both calls. Without the
    // option the initial value stays.
    if (parser.isSet(o.depth) && !readCount(QStringLiteral("depth"), parser.value(o.depth), 0,
                                            &options.depth, &error))
        return fail(error);
    if (parser.isSet(o.quota) && !readCount(QStringLiteral("quota"), parser.value(o.quota), 0,
                                            &options.quota, &error))
        return fail(error);
    // Unlike depth and quota, the thread count has an upper limit, and going over it is not an
    // error: the value is lowered and a note tells the user. Text that is no usable number still
    // fails.
    if (parser.isSet(o.threads)) {
        const tThreadCount threads = checkThreadCount(parser.value(o.threads), kMaxThreads);
        if (!threads.ok)
            return fail(QStringLiteral("--threads: expected a whole number from 1 to %1, got \"%2\"")
                            .arg(kMaxThreads)
                            .arg(parser.value(o.threads)));
        if (threads.lowered)
            result.notes.append(
                QStringLiteral("--threads: at most %1 threads; using %1").arg(kMaxThreads));
        options.threads = threads.value;
    }
    options.requireSeed = parser.isSet(o.requireSeed);

    // When the option is absent options.modifiers keeps its initial value, which is how the saved
    // choice can still apply later.
    if (parser.isSet(o.modifiers)
        && !readSwitch(parser.value(o.modifiers), QLatin1String("on"), QLatin1String("off"),
                       &options.modifiers))
        return fail(QStringLiteral("--modifiers: expected on or off, got \"%1\"")
                        .arg(parser.value(o.modifiers)));
    // Only the path is kept. The file is read by harvestOptionsFor, so a missing or oversized file
    // is reported there and not by this function.
    if (parser.isSet(o.modifierFile)) {
        options.modifierFile = parser.value(o.modifierFile);
        if (options.modifierFile.isEmpty())
            return fail(QStringLiteral("--modifier-file: empty file name"));
    }
    if (parser.isSet(o.excludeFile)) {
        options.excludeFile = parser.value(o.excludeFile);
        if (options.excludeFile.isEmpty())
            return fail(QStringLiteral("--exclude-file: empty file name"));
    }
    if (parser.isSet(o.maxLength)) {
        bool ok = false;
        const QString text = parser.value(o.maxLength);
        // Stored before it is checked, which does no harm: on failure fail() returns a new result
        // and this one is dropped.
        options.maxLength = text.trimmed().toInt(&ok, 10);
        // ok is tested first because toInt() gives 0 for text that is no number, and the message
        // should follow from the text and not from that 0.
        if (!ok || !validateMaxSuggestionLength(options.maxLength).isEmpty())
            return fail(QStringLiteral("--max-length: expected a whole number from %1 to %2, "
                                       "got \"%3\"")
                            .arg(kLowestMaxSuggestionLength)
                            .arg(kHighestMaxSuggestionLength)
                            .arg(text));
    }
    // Here On stands for "latin" and Off for "none"; readSwitch does not care what the words mean.
    if (parser.isSet(o.latinSpaces)
        && !readSwitch(parser.value(o.latinSpaces), QLatin1String("latin"), QLatin1String("none"),
                       &options.latinSpaces))
        return fail(QStringLiteral("--spaces: expected latin or none, got \"%1\"")
                        .arg(parser.value(o.latinSpaces)));
    if (parser.isSet(o.proxy) && !readProxy(parser.value(o.proxy), &options, &error))
        return fail(error);
    if (parser.isSet(o.proxyFile)) {
        // The conflict is tested by what was given, not by the resulting mode, so even --proxy
        // none beside --proxy-file is refused. A bad --proxy value is reported before this.
        if (parser.isSet(o.proxy))
            return fail(QStringLiteral("--proxy-file: give either --proxy or --proxy-file"));
        options.proxyFile = parser.value(o.proxyFile);
        if (options.proxyFile.isEmpty())
            return fail(QStringLiteral("--proxy-file: empty file name"));
    }
    if (parser.isSet(o.market)) {
        tMarket market;
        const QString invalid = parseMarket(parser.value(o.market), &market);
        // Both tests are needed: a text can be accepted by parseMarket and still leave the market
        // empty, and an option given without a market in it must not pass for one.
        if (!invalid.isEmpty() || market.isEmpty())
            return fail(QStringLiteral("--market: expected LANG-COUNTRY such as de-DE or "
                                       "en-GB, got \"%1\"")
                            .arg(parser.value(o.market)));
        // Keeps the text the parsed market gives, not the one typed.
        options.market = market.text();
    }
    options.quiet = parser.isSet(o.quiet);

    // Required for a harvest, a resume and an export alike. A missing option and an empty value
    // get the same message.
    if (!parser.isSet(o.out) || parser.value(o.out).isEmpty())
        return fail(QStringLiteral("--out: missing; name the output file, or \"-\" with --format "
                                   "for standard output"));
    options.outPath = parser.value(o.out);
    // Only "-" itself means standard output; a file of that name can be written as "./-".
    const bool toStdout = options.outPath == QLatin1String("-");
    // Three cases in order of precedence: --format decides if given, even against the extension;
    // standard output has no extension to go by and needs it; otherwise the extension decides.
    // suffix() is the part after the last dot, so "words.v2.csv" is looked up as "csv", while
    // "words.csv" with --format jsonl is written as jsonl.
    if (parser.isSet(o.format)) {
        if (!formatFromName(parser.value(o.format), &options.format))
            return fail(QStringLiteral("--format: unknown format \"%1\"; use txt, xlsx, csv or jsonl")
                            .arg(parser.value(o.format)));
    } else if (toStdout) {
        return fail(QStringLiteral("--out -: standard output needs --format txt, csv or jsonl"));
    } else if (!formatFromName(QFileInfo(options.outPath).suffix(), &options.format)) {
        return fail(QStringLiteral("--out: cannot tell the format of \"%1\" from its extension; "
                                   "use .txt, .xlsx, .csv or .jsonl, or give --format")
                        .arg(options.outPath));
    }
    // Can only be tested once the format is known. With standard output it always comes from
    // --format, so the message names that option.
    if (toStdout && options.format == OutputFormat::Workbook)
        return fail(QStringLiteral("--out -: a workbook (--format xlsx) cannot go to standard "
                                   "output; name an .xlsx file"));
    options.csvRaw = parser.isSet(o.csvRaw);
    // Tested against the final format, so "words.txt" with --format csv may use --csv-raw, and
    // "words.csv" with --format txt may not.
    if (options.csvRaw && options.format != OutputFormat::Csv)
        return fail(QStringLiteral("--csv-raw: only for CSV output (a .csv file or --format csv)"));

    result.action = CliParse::Run;
    return result;
}

// Builds its own parser, so the help can be had without parsing any arguments.
QString cliHelpText()
{
    QCommandLineParser parser;
    const Options o;
    setUp(parser, o);
    // The parser names the program as it was started; the help names it
    // the same way wherever it lives.
    QString text = parser.helpText();
    // The first line of Qt's help is the usage line. mid() starts at its line break, so only the
    // text before the break is replaced and the description and option list follow unchanged.
    const int firstLineEnd = text.indexOf(QLatin1Char('\n'));
    text = QStringLiteral("Usage: %1 [options] [file]").arg(kProgram) + text.mid(firstLineEnd);
    return text + QLatin1Char('\n') + helpEpilogue();
}

// Returns an empty string when nothing stands in the way. Parsing does not call it, so the caller
// has to do so before the run starts; otherwise a bad path would show only after the requests were
// made.
QString outputPathProblem(const QString &path)
{
    // Standard output has no folder or file to test.
    if (path == QLatin1String("-"))
        return QString();
    const QFileInfo info(path);
    // The particular cases come first so that the user reads the actual cause, a folder or a
    // missing parent, and not the general reason from canWrite().
    if (info.isDir())
        return QStringLiteral("--out: \"%1\" is a folder").arg(path);
    // absoluteDir() resolves a relative path first, so for "words.csv" the current folder is
    // tested.
    if (!info.absoluteDir().exists())
        return QStringLiteral("--out: the folder of \"%1\" does not exist").arg(path);
    QString reason;
    // An actual attempt, since a folder that exists may still refuse new files. path and reason go
    // into one arg() call, so a "%2" inside the path stays as it is.
    if (!exportio::canWrite(path, &reason))
        return QStringLiteral("--out: cannot write \"%1\": %2").arg(path, reason);
    return QString();
}
