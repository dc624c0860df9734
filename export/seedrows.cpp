#include "seedrows.h"

#include "keywordstore.h"

#include <QHash>

#include <algorithm>
#include <iterator>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Words looked at per hold of wordLock: a million words never freeze the
// window or the merges for more than a moment.
constexpr int kWordsPerHold = 16384;

} // namespace

QVector<SeedRow> buildSeedRows(const KeywordStore &store, int limit)
{
    const int perRow = std::max(limit, 1);

    QVector<SeedRow> rows;
    QHash<QString, int> rowOfSeed;
    {
        std::lock_guard<std::mutex> guard(store.wordLock);
        rows.reserve(store.rootCounts.size());
        rowOfSeed.reserve(store.rootCounts.size());
        for (auto it = store.rootCounts.cbegin(); it != store.rootCounts.cend(); ++it) {
            rowOfSeed.insert(it.key(), rows.size());
            rows.append(SeedRow{it.key(), QString()});
        }
    }

    // One walk over all words instead of one per seed, a slice at a time;
    // visiting the words in key order keeps every list in the order a
    // per-seed walk would give. Words are never removed, so the slices join
    // up.
    QVector<int> counts(rows.size(), 0);
    int openRows = rows.size();
    QString last;
    for (bool first = true; openRows > 0; first = false) {
        if (!first)
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // std::mutex is not fair
        std::lock_guard<std::mutex> guard(store.wordLock);
        auto it = first ? store.words.cbegin() : store.words.upperBound(last);
        auto lookedAt = it;
        // The root last seen and its row; numbers are only good under the lock.
        WordMap::Id lastRoot = WordMap::kNoText;
        int lastRow = rowOfSeed.value(QString(), -1);
        for (int seen = 0; it != store.words.cend() && openRows > 0 && seen < kWordsPerHold;
             ++it, ++seen) {
            lookedAt = it;
            // Seeds head rows, they are not listed in one; the empty seed's
            // root is empty like its children's, so the layer decides.
            if (isChainTop(it.layer()))
                continue;
            // Neighbours in key order mostly share their seed.
            if (it.rootId() != lastRoot) {
                lastRoot = it.rootId();
                lastRow = rowOfSeed.value(store.words.textOf(lastRoot), -1);
            }
            if (lastRow < 0)
                continue;
            int &count = counts[lastRow];
            if (count >= perRow)
                continue;
            QString &cell = rows[lastRow].words;
            if (count > 0)
                cell += QLatin1Char(',');
            cell += it.keyView();
            if (++count == perRow)
                --openRows;
        }
        if (it == store.words.cend())
            break;
        // The next slice resumes after the last word looked at.
        last = lookedAt.key();
    }
    return rows;
}
