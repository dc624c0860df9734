/*
 * Holds the words of a run and picks the next one to fetch. A word not yet collected waits in a
 * heap for its layer; nextDue reads the smallest without removing it, so it returns the same word
 * until takeUp marks it collected. Nothing here takes wordLock; mergeCandidates holds it around
 * its calls.
 */
#include "keywordstore.h"

#include <algorithm>

void KeywordStore::reset(const QStringList &seeds)
{
    words.clear();
    rootCounts.clear();
    due.clear();
    for (const QString &seed : seeds) {
        if (words.contains(seed))
            continue;
        tWord record;
        record.layer = 1;
        markDue(words.insert(seed, record), 1);
        rootCounts.insert(seed, 0);
    }
    count = words.size();
    ++currentRun;
}

tWord KeywordStore::lookup(const QString &keyword)
{
    const WordMap::Id id = words.findId(keyword);
    if (id != WordMap::kNoText)
        return words.recordOf(id);
    const WordMap::Id added = words.insert(keyword, tWord{});
    // Layer 0 lies within every maxLayer from 0 up, so the word is not held back by depth.
    markDue(added, 0);
    count = words.size();
    if (onStored)
        onStored(added, tWord{});
    return tWord{};
}

bool KeywordStore::insertFound(const QString &word, const tWord &record)
{
    const WordMap::Id id = words.insertNew(word, record);
    if (id == WordMap::kNoText)
        return false;
    count = words.size();
    if (!record.collected)
        markDue(id, record.layer);
    // Only the seeds given to reset have a counter; a word with another root is stored but counted
    // nowhere.
    auto counter = rootCounts.find(record.root);
    if (counter != rootCounts.end())
        ++counter.value();
    if (onStored)
        onStored(id, record);
    return true;
}

void KeywordStore::takeUp(const QString &word)
{
    const WordMap::Id id = words.findId(word);
    if (id != WordMap::kNoText)
        words.setCollected(id);
}

// The heaps keep the smallest key on top.
bool KeywordStore::keyAfter(WordMap::Id a, WordMap::Id b) const
{
    return words.viewOf(a).compare(words.viewOf(b)) > 0;
}

void KeywordStore::markDue(WordMap::Id id, int layer)
{
    DueHeap &heap = due[layer];
    heap.push_back(id);
    std::push_heap(heap.begin(), heap.end(), [this](WordMap::Id a, WordMap::Id b) { return keyAfter(a, b); });
}

bool KeywordStore::nextDue(int maxLayer, QString *word)
{
    const WordMap::Id id = nextDueId(maxLayer);
    if (id == WordMap::kNoText)
        return false;
    *word = words.textOf(id);
    return true;
}

// The layer only limits which heaps are looked at, the key decides: with "b" in layer 1 and "a" in
// layer 2, maxLayer 2 gives "a" and maxLayer 1 gives "b".
WordMap::Id KeywordStore::nextDueId(int maxLayer)
{
    const auto after = [this](WordMap::Id a, WordMap::Id b) { return keyAfter(a, b); };
    WordMap::Id best = WordMap::kNoText;
    for (auto layer = due.begin(); layer != due.end() && layer->first <= maxLayer;) {
        DueHeap &heap = layer->second;
        // takeUp leaves the heap alone, so collected words are dropped here once they reach the
        // top.
        while (!heap.empty() && words.collectedAt(heap.front())) {
            std::pop_heap(heap.begin(), heap.end(), after);
            heap.pop_back();
        }
        if (heap.empty()) {
            // erase already returns the following layer; another step would skip it.
            layer = due.erase(layer);
            continue;
        }
        if (best == WordMap::kNoText || keyAfter(best, heap.front()))
            best = heap.front();
        ++layer;
    }
    return best;
}
