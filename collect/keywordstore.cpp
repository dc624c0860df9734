#include "keywordstore.h"

void KeywordStore::reset(const QStringList &seeds)
{
    words.clear();
    rootCounts.clear();
    due.clear();
    for (const QString &seed : seeds) {
        tWord record;
        record.layer = 1;
        words.insert(seed, record);
        rootCounts.insert(seed, 0);
        markDue(seed, 1);
    }
    count = words.size();
    ++currentRun;
}

tWord &KeywordStore::lookup(const QString &keyword)
{
    auto it = words.find(keyword);
    if (it == words.end()) {
        it = words.insert(keyword, tWord{});
        markDue(keyword, 0);
        count = words.size();
    }
    return it.value();
}

bool KeywordStore::insertFound(const QString &word, const tWord &record)
{
    if (words.contains(word))
        return false;
    const auto inserted = words.insert(word, record);
    count = words.size();
    if (!record.collected)
        markDue(inserted.key(), record.layer);
    auto counter = rootCounts.find(record.root);
    if (counter != rootCounts.end())
        ++counter.value();
    return true;
}

void KeywordStore::takeUp(const QString &word)
{
    auto it = words.find(word);
    if (it != words.end())
        it->collected = true;
}

bool KeywordStore::isDue(const QString &word) const
{
    const auto it = words.constFind(word);
    return it != words.constEnd() && !it->collected;
}

bool KeywordStore::nextDue(int maxLayer, QString *word)
{
    const QString *best = nullptr;
    for (auto layer = due.begin(); layer != due.end() && layer->first <= maxLayer;) {
        DueHeap &heap = layer->second;
        while (!heap.empty() && !isDue(heap.top()))
            heap.pop();
        if (heap.empty()) {
            layer = due.erase(layer);
            continue;
        }
        if (!best || heap.top() < *best)
            best = &heap.top();
        ++layer;
    }
    if (!best)
        return false;
    *word = *best;
    return true;
}
