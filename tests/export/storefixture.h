#pragma once

#include "keywordstore.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QMetaType>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

// (word, root) pairs of found words.
using FoundWords = QVector<QPair<QString, QString>>;
Q_DECLARE_METATYPE(FoundWords)

// A store after a run: the seeds, then found words one layer below them.
inline void fillStore(KeywordStore &store, const QStringList &seeds, const FoundWords &found)
{
    std::lock_guard<std::mutex> guard(store.wordLock);
    store.reset(seeds);
    for (const auto &item : found) {
        tWord record;
        record.layer = 2;
        record.parent = item.second;
        record.root = item.second;
        store.insertFound(item.first, record);
    }
}

// Holds wordLock while `read` runs on another thread, adds `lateWord` before
// letting go, and reports whether `read` finished while the lock was held.
template <typename Read>
bool finishesWhileLocked(KeywordStore &store, const QString &lateWord, Read read)
{
    std::unique_lock<std::mutex> hold(store.wordLock);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        read();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const bool early = done;
    tWord late;
    late.layer = 2;
    late.root = store.rootCounts.isEmpty() ? QString() : store.rootCounts.firstKey();
    store.insertFound(lateWord, late);
    hold.unlock();
    reader.join();
    return early;
}
