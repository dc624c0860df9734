#pragma once

#include "keywordstore.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QList>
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

// Records every write; refuses writes once `capacity` bytes are in (never
// with a negative capacity).
class RecordingDevice : public QIODevice
{
public:
    explicit RecordingDevice(qint64 capacity = -1) : capacity(capacity) {}
    QList<QByteArray> writes;
    qint64 written() const { return bytesIn; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        if (capacity >= 0 && bytesIn + len > capacity) {
            setErrorString(QStringLiteral("disk full"));
            return -1;
        }
        bytesIn += len;
        writes.append(QByteArray(data, int(len)));
        return len;
    }

private:
    qint64 capacity;
    qint64 bytesIn = 0;
};

// A file's bytes, or "<unreadable>".
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}
