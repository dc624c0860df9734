// A second program on the same history file, for tst_historyprocesses.
//   history_peer write DB COUNT  a whole run of COUNT found words, listing the
//                                runs as it goes; prints "run ID words N listed K"
//                                with the runs it sees at the end
//   history_peer hold DB COUNT   starts a run, commits COUNT words, prints
//                                "ready ID" and waits to be killed

#include "historyfixture.h"
#include "historyreader.h"
#include "historywriter.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    const QString mode = args.at(1);
    const QString path = args.at(2);
    const int count = args.at(3).toInt();

    HistoryWriter writer(path);
    writer.start();
    const QStringList seeds{QStringLiteral("peer")};
    const HistoryTicket ticket = writer.startRun(sampleRunStart(seeds));
    const QVector<HistoryWord> words = sampleWords(seeds, count, QStringLiteral("对方"));
    if (mode == QLatin1String("hold")) {
        writer.addWords(ticket, words);
        if (!writer.flush(30000))
            return 3;
        std::printf("ready %lld\n", static_cast<long long>(writer.runId(ticket)));
        std::fflush(stdout);
        for (;;)
            pause();
    }
    if (mode != QLatin1String("write"))
        return 2;
    // Reads between the writes, as the window's list would.
    HistoryReader reader(path);
    for (int i = 0; i < words.size(); i += 500) {
        writer.addWords(ticket, words.mid(i, 500));
        if (reader.listRuns().isEmpty())
            return 5;
    }
    writer.endRun(ticket, HistoryRunStatus::Finished);
    if (!writer.flush(60000))
        return 4;
    const qint64 runId = writer.runId(ticket);
    qint64 stored = -1;
    const QVector<HistoryRunSummary> runs = reader.listRuns();
    for (const HistoryRunSummary &run : runs)
        if (run.id == runId)
            stored = run.words;
    const int listed = runs.size();
    std::printf("run %lld words %lld listed %d\n", static_cast<long long>(runId),
                static_cast<long long>(stored), listed);
    return 0;
}
