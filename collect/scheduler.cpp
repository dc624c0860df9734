#include "scheduler.h"

#include <QDebug>

#include <mutex>

TickOutcome scheduleTick(KeywordStore &store, const QList<tEngine> &engines, int quota, int depth,
                         int maxThreads, int activeThreads, int pendingTasks,
                         const std::function<bool(const tEngine &)> &isSelected,
                         const std::function<void(const tEngine *, const QString &)> &startTask)
{
    if (activeThreads >= maxThreads)
        return TickOutcome::Busy;

    const qint64 limit = 2 * static_cast<qint64>(maxThreads);
    qint64 started = 0;
    std::unique_lock<std::mutex> lock(store.wordLock);

    for (auto it = store.words.begin(); it != store.words.end(); ++it) {
        if (it->layer > store.currentLayer || it->collected)
            continue;
        it->collected = true;

        const QString &word = it.key();
        const QString root = rootOfFetch(word, it.value());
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

        if (started > limit)
            break;
    }

    if (started > 0)
        return TickOutcome::Started;
    if (pendingTasks > 0)
        return TickOutcome::Waiting;

    qDebug().noquote() << "这一层没有未采集的词了" << store.currentLayer;
    bool allEnough = true;
    for (auto it = store.rootCounts.cbegin(); it != store.rootCounts.cend(); ++it) {
        qDebug().noquote() << it.key() << "词量" << it.value();
        if (it.value() < quota)
            allEnough = false;
    }

    if (store.currentLayer < depth && !allEnough) {
        ++store.currentLayer;
        qDebug().noquote() << "进入下一层" << store.currentLayer;
        return TickOutcome::NextLayer;
    }

    lock.unlock();
    return TickOutcome::Finished;
}
