/*
 * Keeps one run's words together with heaps of those not yet taken up, one heap per layer.
 * reset(), lookup() and insertFound() store a word first and queue it by number afterwards,
 * because the heaps compare keys through the map. A caller gets a candidate from nextDueId() and
 * must pass it to takeUp(), or it stays a candidate. takeUp() just flags the word and lowers its
 * layer's count; nextDueId() throws the stale heap entry away later.
 */
#include "keywordstore.h"

#include <algorithm>

void KeywordStore::reset(const QStringList &seeds)
{
    words.clear();
    rootCounts.clear();
    due.clear();
    dueCounts.clear();
    for (std::size_t i = 0; i < brought.size(); ++i) {
        // The tallies are atomics cleared one by one, since tallyOf() may read them without the
        // lock.
        brought[i] = 0;
        alsoSuggested[i] = 0;
    }
    for (const QString &seed : seeds) {
        // A repeated seed would be queued and counted twice but taken up once, so dueUpTo() could
        // not fall to 0.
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
    markDue(added, 0);
    count = words.size();
    if (onStored)
        onStored(added, tWord{});
    return tWord{};
}

bool KeywordStore::insertFound(const QString &word, const tWord &record, WordMap::Id *newId)
{
    const WordMap::Id id = words.insertNew(word, record);
    if (id == WordMap::kNoText)
        return false;
    if (newId)
        *newId = id;
    count = words.size();
    if (!record.collected)
        markDue(id, record.layer);
    // A root without a counter is skipped, not given an entry; reset() makes counters for the
    // seeds alone.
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
        takeUp(id);
}

void KeywordStore::takeUp(WordMap::Id id)
{
    // A second call must not lower the count again.
    if (words.collectedAt(id))
        return;
    words.setCollected(id);
    auto layer = dueCounts.find(words.layerOf(id));
    if (layer != dueCounts.end() && layer->second > 0)
        --layer->second;
}

int KeywordStore::dueUpTo(int maxLayer) const
{
    int total = 0;
    for (auto layer = dueCounts.cbegin(); layer != dueCounts.cend() && layer->first <= maxLayer; ++layer)
        total += layer->second;
    return total;
}

void KeywordStore::addEvidence(WordMap::Id id, int source, int position, bool broughtNow)
{
    // True just for a source's first mention of this word, so repeats leave the tallies alone. A
    // source number out of range gives false too and does not reach the index below.
    if (!words.addEvidence(id, source, position))
        return;
    std::atomic<int> &tally = broughtNow ? brought[std::size_t(source)] : alsoSuggested[std::size_t(source)];
    tally.fetch_add(1, std::memory_order_relaxed);
}

KeywordStore::tSourceTally KeywordStore::tallyOf(int source) const
{
    if (source < 0 || source >= WordMap::kEvidenceSources)
        return {};
    return {brought[std::size_t(source)].load(std::memory_order_relaxed),
            alsoSuggested[std::size_t(source)].load(std::memory_order_relaxed)};
}

// The heaps keep the smallest key on top.
bool KeywordStore::keyAfter(WordMap::Id a, WordMap::Id b) const
{
    return words.viewOf(a).compare(words.viewOf(b)) > 0;
}

void KeywordStore::markDue(WordMap::Id id, int layer)
{
    ++dueCounts[layer];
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

WordMap::Id KeywordStore::nextDueId(int maxLayer)
{
    const auto after = [this](WordMap::Id a, WordMap::Id b) { return keyAfter(a, b); };
    WordMap::Id best = WordMap::kNoText;
    for (auto layer = due.begin(); layer != due.end() && layer->first <= maxLayer;) {
        DueHeap &heap = layer->second;
        while (!heap.empty() && words.collectedAt(heap.front())) {
            std::pop_heap(heap.begin(), heap.end(), after);
            heap.pop_back();
        }
        if (heap.empty()) {
            layer = due.erase(layer);
            continue;
        }
        // Key order wins over layer: with b due in layer 1 and a in layer 2, nextDueId(2) returns
        // a and nextDueId(1) returns b.
        if (best == WordMap::kNoText || keyAfter(best, heap.front()))
            best = heap.front();
        ++layer;
    }
    return best;
}
