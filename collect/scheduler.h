#pragma once

#include "engine.h"
#include "keywordstore.h"
#include "runinput.h"

#include <QList>
#include <QString>

#include <functional>

enum class TickOutcome {
    Busy,       // every thread was busy; nothing looked at
    Started,    // at least one fetch task was started
    Waiting,    // nothing due, but tasks of the run are still queued or running
    NextLayer,  // nothing due in this layer; currentLayer went up by one
    Finished    // depth reached or every seed has its quota: the run is over
};

// One scheduler tick. Goes through the due words in key order under wordLock
// (the store keeps them per layer, so this costs what it takes up) and takes
// up every word not yet collected whose layer is not above currentLayer;
// while the word's seed is below quota, startTask is called once per
// selected source. The walk stops once more than 2 * maxThreads tasks have
// been started. When nothing was started the tick moves to the next layer
// or, at the depth or with every seed at its quota, reports Finished (the
// lock is already released then) - but only once no task of the run is
// queued or running (pendingTasks == 0): late replies may still bring words
// of this layer, and a finished run must hold every word.
// startTask runs while wordLock is held: it must only queue work, never run
// a fetch itself.
// Between ticks, when tasks end: takes up due words in the tick's order and
// with its quota rule until at least `budget` tasks have been started (the
// word that crosses it is finished), never raising the layer. Returns the
// number started. Costs what it takes up, not the size of the store.
int topUpTasks(KeywordStore &store, const QList<tEngine> &engines, int quota, int budget,
               const std::function<bool(const tEngine &)> &isSelected,
               const std::function<void(const tEngine *, const QString &)> &startTask);

TickOutcome scheduleTick(KeywordStore &store, const QList<tEngine> &engines, int quota, int depth,
                         int maxThreads, int activeThreads, int pendingTasks,
                         const std::function<bool(const tEngine &)> &isSelected,
                         const std::function<void(const tEngine *, const QString &)> &startTask);
