#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct BenchOptions
{
    bool quick = false;

    // Harvest through the engine.
    QList<int> threads{10, 50, 200};
    int latencyMs = 100;          // fixture server's delay per reply
    double windowStart = 2.0;     // steady window, seconds after the run starts
    double windowEnd = 12.0;
    QStringList schemes{"http", "https"};

    // Round trips through the delaying relay.
    int relayDelayMs = 25;        // each way
    // Few, so that the CPU of a request without reuse (parsing the CA bundle
    // over TLS) does not queue the threads on a small machine.
    int relayThreads = 4;

    // One source that never answers.
    QList<int> faultThreads{10, 50};
    QString faultSource;          // empty: the first source
    int stallSeconds = 0;         // 0: the engine's default limits
    // Three seeds layer by layer with that source silent, counted from the start.
    int layeredThreads = 10;
    double layeredSeconds = 25.0;

    // The window against hostile replies.
    int hostileThreads = 200;
    double hostileSeconds = 6.0;  // from the start to the close
    QStringList hostileModes{"big", "zipbomb", "bomb", "endless"};
    bool hostileChild = false;    // measure the first mode here and print one line
    bool hostileCloseBusy = false; // the child closes once every thread is busy

    // The window.
    QList<int> guiWords{10000, 100000, 1000000};
    int guiThreads = 50;
    double guiSeconds = 5.0;

    // The results window: its model at a size, then the window following a run.
    int resultsWords = 1000000;
    int resultsThreads = 200;
    double resultsSeconds = 10.0;

    // The history: harvest rate with and without it, the dialog over a big file.
    int historyThreads = 50;
    int historyRuns = 200;
    int historyWords = 1000000;

    // Store and exports.
    int words = 1000000;
    int seeds = 1000;
    int limit = 0;                // words per spreadsheet cell; 0: words / seeds

    // Scale-out through loopback proxies, one source limited per member.
    QList<int> proxyMembers{1, 2, 4, 8};
    QList<int> proxyThreads{2, 8};
    int proxyServiceRate = 12;  // what the fixture lets through per member and second
    double proxyRate = 10.0;    // the engine's own limit per source and member
    int proxyLatencyMs = 50;
    double proxySeconds = 8.0;  // window 2 s after the start to this

    int expansionSeeds = 5;
    int suggestions = 10;         // suggestions per fixture reply
    int replyRounds = 200;        // timed passes over each typical reply

    QStringList sections{"hostile", "store", "replies", "harvest", "roundtrips", "hosts", "fault", "expansion", "gui",
                         "results", "history", "proxies"};
    QString serverScript = QStringLiteral(LEXIFOLD_SUGGEST_SERVER);
    QString relayScript = QStringLiteral(LEXIFOLD_DELAY_RELAY);
    QString python = QStringLiteral(LEXIFOLD_SYSTEM_PYTHON);

    bool wants(const QString &section) const { return sections.contains(section); }
    bool wantsTls() const { return schemes.contains(QStringLiteral("https")); }
    // Steady window length in seconds.
    double window() const { return windowEnd - windowStart; }
};

// Reads the command line; exits with usage text on bad input.
BenchOptions parseBenchOptions(const QStringList &arguments);
