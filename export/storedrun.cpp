/*
 * Fills a keyword store from a run in the history, or copies into another store the words of one
 * that no earlier run holds. Both paths reset the target, enter the seeds in rootCounts with 0,
 * then add words under the target's wordLock, counting the inserts that return true. Neither rolls
 * back: words added before an error stay in the target.
 */
#include "storedrun.h"

#include "historyreader.h"
#include "keywordstore.h"
#include "storewalk.h"

#include <mutex>

namespace {

constexpr int kNewWordBatch = 4096; // texts per probe transaction

} // namespace

bool loadRunIntoStore(const HistoryReader &reader, qint64 runId, bool onlyNew,
                      KeywordStore *store, qint64 *words, qint64 *kept, QString *error)
{
    HistoryRun run;
    if (!reader.loadRun(runId, &run)) {
        *error = reader.lastError().isEmpty() ? QStringLiteral("no run %1 in the history").arg(runId)
                                              : reader.lastError();
        return false;
    }
    std::lock_guard<std::mutex> lock(store->wordLock);
    store->reset(QStringList());
    // Seed rows for the workbook, whether or not the seeds are new.
    for (const QString &seed : run.seeds)
        store->rootCounts.insert(seed, 0);
    *words = 0;
    *kept = 0;
    HistoryWordCursor cursor = reader.words(runId, onlyNew);
    QVector<HistoryStoredWord> chunk;
    while (cursor.next(&chunk)) {
        for (const HistoryStoredWord &stored : chunk) {
            // Counted before the skip below: of 10 words read with 4 held earlier, *words ends at
            // 10 and *kept at 6 at most.
            ++*words;
            if (onlyNew && stored.heldEarlier)
                continue;
            tWord record;
            record.layer = stored.layer;
            record.parent = stored.parentText;
            record.root = stored.rootText;
            if (store->insertFound(stored.text, record))
                ++*kept;
        }
    }
    // next() returns false at the end and on a failure alike; error() tells the two apart.
    if (!cursor.error().isEmpty()) {
        *error = cursor.error();
        return false;
    }
    return true;
}

qint64 keepNewWords(const HistoryReader &reader, qint64 runId, const KeywordStore &from,
                    KeywordStore *to, QString *error)
{
    {
        std::lock_guard<std::mutex> lockTo(to->wordLock);
        // Both locks are held here, so `from` and `to` must be different stores: a thread cannot
        // lock one std::mutex twice.
        std::lock_guard<std::mutex> lockFrom(from.wordLock);
        to->reset(QStringList());
        for (auto it = from.rootCounts.cbegin(); it != from.rootCounts.cend(); ++it)
            to->rootCounts.insert(it.key(), 0);
    }
    // The words are copied a slice at a time and probed outside from's
    // lock: a run still merging into it is held up for a moment only.
    qint64 kept = 0;
    bool ok = true;
    QStringList texts;
    QVector<tWord> records;
    // Filters one copied slice. texts and records run in parallel, so first + i finds the record
    // of batch entry i; 10000 texts go as 4096, 4096 and 1808. The history is asked before `to` is
    // locked.
    const auto probe = [&]() {
        for (int first = 0; first < texts.size(); first += kNewWordBatch) {
            const QStringList batch = texts.mid(first, kNewWordBatch);
            const QVector<bool> held = reader.heldByEarlierRun(runId, batch);
            if (held.size() != batch.size())
                return false;
            std::lock_guard<std::mutex> lockTo(to->wordLock);
            for (int i = 0; i < batch.size(); ++i)
                if (!held.at(i) && to->insertFound(batch.at(i), records.at(first + i)))
                    ++kept;
        }
        texts.clear();
        records.clear();
        return true;
    };
    exportio::walkWordsInSlices(
        from,
        [&](const auto &it) {
            texts.append(it.key());
            records.append(it.value());
            return true;
        },
        [&]() {
            ok = probe();
            return ok;
        });
    if (!ok) {
        *error = reader.lastError();
        return -1;
    }
    return kept;
}
