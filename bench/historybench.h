#pragma once

#include <QString>
#include <QStringList>

class Targets;

struct HistoryBenchOptions
{
    int words = 1000000;      // words of the big run
    int seeds = 1000;
    int smallRuns = 199;      // runs beside the big one in the list
    int smallRunWords = 2000;
    int killRounds = 5;
    int killRate = 20000;     // words a second the killed writer is handed
    QString folder;           // where the files go; empty: a temporary folder
    QString self;             // this program, for the killed child
};

// The writer's rate, bytes a word, the run list with a million-word run
// among 200, reading a run back, deleting it, and what a SIGKILL loses.
void runHistoryBench(const HistoryBenchOptions &options, Targets &targets);

// The child that a kill round starts: hands words to a writer at a steady
// rate until it is killed. Returns only on a bad start.
int runKilledWriter(const QString &path, int rate);
