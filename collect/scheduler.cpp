/*
 * Decides which collected words are fetched next and when a run moves on or ends. Both entry
 * points share one walk, which takes due words from the store and starts a task per selected
 * source while the word's seed is short of its quota. topUpTasks() only fills up the work in hand,
 * while scheduleTick() also judges an empty result: wait, go one layer deeper or finish. The
 * words, seed counts and current layer all belong to the store and are used here under its
 * wordLock.
 */
#include "scheduler.h"

#include <QDebug>

#include <mutex>

namespace {

// Takes up due words in key order under the caller's lock, starting one
// task per selected source for each word whose seed is below quota, until
// more than `limit` tasks have been started.
qint64 takeUpDueWords(KeywordStore &store, const QList<tEngine> &engines, int quota, qint64 limit,
                      const std::function<bool(const tEngine &)> &isSelected,
                      const std::function<void(const tEngine *, const QString &)> &startTask)
{
    qint64 started = 0;
    for (WordMap::Id id; (id = store.nextDueId(store.currentLayer)) != WordMap::kNoText;) {
        // Done before the quota check because the loop depends on it: a word whose seed has enough
        // starts nothing, so only taking it up lets nextDueId() move past it.
        store.takeUp(id);
        const QString word = store.words.textOf(id);
        // The seed a fetch of the word counts under, as rootOfFetch decides.
        const QString root = isChainTop(store.words.layerOf(id))
                                 ? word
                                 : store.words.textOf(store.words.rootIdOf(id));
        const int count = store.counter(root);
        qDebug().noquote() << "词" << word << "总数量" << count;

        if (count < quota) {
            for (const tEngine &engine : engines) {
                if (isSelected && !isSelected(engine))
                    continue;
                startTask(&engine, word);
                ++started;
            }
            qDebug().noquote() << "词" << word << "不够，安排任务";
        } else {
            qDebug().noquote() << "词" << word << "够了不安排了";
        }

        // Checked between words, so a word gets its tasks for all selected sources or for none.
        if (started > limit)
            break;
    }
    return started;
}

} // namespace

int topUpTasks(KeywordStore &store, const QList<tEngine> &engines, int quota, int budget,
               const std::function<bool(const tEngine &)> &isSelected,
               const std::function<void(const tEngine *, const QString &)> &startTask)
{
    if (budget <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(store.wordLock);
    // The walk stops above its limit, so budget - 1 means "at least budget": a budget of 5 with 3
    // selected sources stops after 6 tasks.
    return int(takeUpDueWords(store, engines, quota, budget - 1, isSelected, startTask));
}

TickOutcome scheduleTick(KeywordStore &store, const QList<tEngine> &engines, int quota, int depth,
                         int maxThreads, int activeThreads, int pendingTasks,
                         const std::function<bool(const tEngine &)> &isSelected,
                         const std::function<void(const tEngine *, const QString &)> &startTask)
{
    if (activeThreads >= maxThreads)
        return TickOutcome::Busy;

    std::unique_lock<std::mutex> lock(store.wordLock);
    // With 8 threads the limit is 16, and 3 selected sources stop at 18 tasks. Widening before
    // doubling keeps the product from overflowing int.
    const qint64 started =
        takeUpDueWords(store, engines, quota, 2 * static_cast<qint64>(maxThreads), isSelected,
                       startTask);

    if (started > 0)
        return TickOutcome::Started;
    // Also reached when words were taken up but their seeds had enough, so the layer is not judged
    // while replies may still add words.
    if (pendingTasks > 0)
        return TickOutcome::Waiting;

    qDebug().noquote() << "这一层没有未采集的词了" << store.currentLayer;
    // One seed below quota is enough to go deeper. With no seeds counted this stays true and the
    // run finishes.
    bool allEnough = true;
    for (auto it = store.rootCounts.cbegin(); it != store.rootCounts.cend(); ++it) {
        qDebug().noquote() << it.key() << "词量" << it.value();
        if (it.value() < quota)
            allEnough = false;
    }

    if (store.currentLayer < depth && !allEnough) {
        // Only the number goes up here; the new layer's words are taken up by a later tick or
        // top-up.
        ++store.currentLayer;
        qDebug().noquote() << "进入下一层" << store.currentLayer;
        return TickOutcome::NextLayer;
    }

    lock.unlock();
    return TickOutcome::Finished;
}
