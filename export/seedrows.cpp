#include "seedrows.h"

#include "keywordstore.h"

#include <QHash>

#include <algorithm>
#include <mutex>

QVector<SeedRow> buildSeedRows(const KeywordStore &store, int limit)
{
    const int perRow = std::max(limit, 1);

    std::lock_guard<std::mutex> guard(store.wordLock);

    QVector<SeedRow> rows;
    rows.reserve(store.rootCounts.size());
    QHash<QString, int> rowOfSeed;
    rowOfSeed.reserve(store.rootCounts.size());
    for (auto it = store.rootCounts.cbegin(); it != store.rootCounts.cend(); ++it) {
        rowOfSeed.insert(it.key(), rows.size());
        rows.append(SeedRow{it.key(), QString()});
    }

    // One walk over all words instead of one per seed; visiting the words in
    // key order keeps every list in the order a per-seed walk would give.
    QVector<int> counts(rows.size(), 0);
    int openRows = rows.size();
    for (auto it = store.words.cbegin(); it != store.words.cend() && openRows > 0; ++it) {
        // Seeds head rows, they are not listed in one; the empty seed's
        // root is empty like its children's, so the layer decides.
        if (isChainTop(it.value()))
            continue;
        const auto row = rowOfSeed.constFind(it.value().root);
        if (row == rowOfSeed.cend())
            continue;
        int &count = counts[row.value()];
        if (count >= perRow)
            continue;
        QString &cell = rows[row.value()].words;
        if (count > 0)
            cell += QLatin1Char(',');
        cell += it.key();
        if (++count == perRow)
            --openRows;
    }
    return rows;
}
