#pragma once

#include "engine.h"
#include "harvestoptions.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <functional>

class HarvestEngine;

// Finished requests of the current run over every source, from the
// engine's own per-source figures.
struct RunTotals
{
    qint64 requests = 0; // every outcome but cancelled
    qint64 ok = 0;       // replies with suggestions
    qint64 failures = 0;
    qint64 newWords = 0;

    RunTotals operator-(const RunTotals &earlier) const;
};

RunTotals runTotals(const HarvestEngine &engine);

// What a run did between two moments of its steady part.
struct WindowResult
{
    double seconds = 0;
    RunTotals done;
    double cpuSeconds = 0;        // this whole process
    double serverCpuSeconds = -1; // the fixture's; -1 when unknown
    bool endedEarly = false;      // the run finished inside the window
    // Finished requests every kTimelineStepMs from the start to the window's
    // end: (seconds since start, requests so far).
    QVector<QPair<double, qint64>> timeline;

    double requestRate() const { return seconds > 0 ? done.requests / seconds : 0; }
    double okRate() const { return seconds > 0 ? done.ok / seconds : 0; }
    double cpuMsPerRequest() const { return done.requests ? 1000.0 * cpuSeconds / done.requests : 0; }
    // Seconds after the start at which the requests of the last second first
    // reached rate; -1 when they never did.
    double secondsToReach(double rate) const;
};

constexpr int kTimelineStepMs = 250;

// Pool size, sources (all ticked), quota, depth and options of the next run.
void prepareEngine(HarvestEngine &engine, const QList<tEngine> &sources, int threads, int quota,
                   int depth, const tHarvestOptions &options = tHarvestOptions());

// Starts a run of the seeds, lets the event loop serve it, and measures it
// between start and end seconds after the start. The engine is shut down
// afterwards (it cannot start again).
WindowResult measureWindow(HarvestEngine &engine, const QStringList &seeds, double start, double end,
                           const std::function<double()> &serverCpuSeconds = {});

// Starts a run and waits until it finishes or timeoutSeconds pass. False on
// time-out.
bool runToEnd(HarvestEngine &engine, const QStringList &seeds, double timeoutSeconds);

// Seeds whose first layer keeps `sources` sources busy for `seconds` at
// `requestsPerSecond`, with room to spare.
int seedsToLast(double requestsPerSecond, double seconds, int sources);

// Runs the event loop of this thread for ms milliseconds.
void runEventLoopFor(int ms);
