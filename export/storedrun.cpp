#include "storedrun.h"

#include "historyreader.h"
#include "keywordstore.h"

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
    if (!cursor.error().isEmpty()) {
        *error = cursor.error();
        return false;
    }
    return true;
}

qint64 keepNewWords(const HistoryReader &reader, qint64 runId, const KeywordStore &from,
                    KeywordStore *to, QString *error)
{
    std::lock_guard<std::mutex> lockTo(to->wordLock);
    std::lock_guard<std::mutex> lockFrom(from.wordLock);
    to->reset(QStringList());
    for (auto it = from.rootCounts.cbegin(); it != from.rootCounts.cend(); ++it)
        to->rootCounts.insert(it.key(), 0);
    qint64 kept = 0;
    QStringList texts;
    QVector<tWord> records;
    const auto probe = [&]() {
        const QVector<bool> held = reader.heldByEarlierRun(runId, texts);
        if (held.size() != texts.size())
            return false;
        for (int i = 0; i < texts.size(); ++i)
            if (!held.at(i) && to->insertFound(texts.at(i), records.at(i)))
                ++kept;
        texts.clear();
        records.clear();
        return true;
    };
    for (auto it = from.words.cbegin(); it != from.words.cend(); ++it) {
        texts.append(it.key());
        records.append(it.value());
        if (texts.size() >= kNewWordBatch && !probe()) {
            *error = reader.lastError();
            return -1;
        }
    }
    if (!texts.isEmpty() && !probe()) {
        *error = reader.lastError();
        return -1;
    }
    return kept;
}
