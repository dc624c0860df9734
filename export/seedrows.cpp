#include "seedrows.h"

#include "keywordstore.h"
#include "storewalk.h"

#include <QHash>

#include <algorithm>
#include <mutex>

using namespace exportio;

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
    if (openRows == 0)
        return rows;
    // The root last seen and its row; numbers are only good under the lock.
    const int emptyRootRow = rowOfSeed.value(QString(), -1);
    WordMap::Id lastRoot = WordMap::kNoText;
    int lastRow = emptyRootRow;
    const auto visit = [&](const WordMap::const_iterator &it) {
        // Seeds head rows, they are not listed in one; the empty seed's
        // root is empty like its children's, so the layer decides.
        if (isChainTop(it.layer()))
            return true;
        // Neighbours in key order mostly share their seed.
        if (it.rootId() != lastRoot) {
            lastRoot = it.rootId();
            lastRow = rowOfSeed.value(store.words.textOf(lastRoot), -1);
        }
        if (lastRow < 0)
            return true;
        int &count = counts[lastRow];
        if (count >= perRow)
            return true;
        QString &cell = rows[lastRow].words;
        if (count > 0)
            cell += QLatin1Char(',');
        cell += it.keyView();
        if (++count == perRow)
            --openRows;
        return openRows > 0;
    };
    walkWordsInSlices(store, visit, [&] {
        lastRoot = WordMap::kNoText;
        lastRow = emptyRootRow;
        return true;
    });
    return rows;
}
