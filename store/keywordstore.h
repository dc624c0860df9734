#pragma once

#include "wordmap.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

// Seeds (layer 1) and strays of an earlier run (layer 0) are the top of
// their chains. Decided by the layer: the empty seed also has an empty root,
// and so do its children.
inline bool isChainTop(int layer) { return layer <= 1; }
inline bool isChainTop(const tWord &record) { return isChainTop(record.layer); }

// The seed a fetch of word counts under: the word itself at the top of a
// chain, its recorded root otherwise.
inline QString rootOfFetch(const QString &word, const tWord &record)
{
    return isChainTop(record) ? word : record.root;
}

// The memory of one collection run. Every member function expects the caller
// to hold wordLock for the whole of its access; the lock is a std::mutex so
// that ThreadSanitizer sees every hand-off between pool threads and the GUI.
class KeywordStore
{
public:
    WordMap words;
    QMap<QString, int> rootCounts;
    int currentLayer = 1;        // GUI thread only
    mutable std::mutex wordLock;
    // Names of the sources whose numbers the evidence holds, in that order;
    // set with the sources, before a run.
    QStringList sourceNames;
    // Sees every word stored by lookup() and insertFound(), under wordLock,
    // so the run's history gets each word as it is merged. Not called by
    // reset(): a run's seeds are handed over by whoever starts it.
    std::function<void(WordMap::Id, const tWord &)> onStored;

    // Identity of the run the store currently belongs to; reset() moves it
    // on, so a task of an earlier run can tell that its results are stale.
    std::uint64_t runId() const { return currentRun; }

    // Start of a run: seeds become layer-1 words with a counter of 0.
    void reset(const QStringList &seeds);

    // The record of a keyword; a missing keyword is first added at layer 0.
    tWord lookup(const QString &keyword);

    // Adds a word that is not a key yet and counts it under its root when the
    // root has a counter. Returns false (and changes nothing) for a known word;
    // the new word's number goes to *id when given.
    bool insertFound(const QString &word, const tWord &record, WordMap::Id *id = nullptr);

    void takeUp(const QString &word);
    // The same by number; the scheduler takes words up this way.
    void takeUp(WordMap::Id id);
    // Words not taken up yet whose layer is not above maxLayer: at the last
    // layer, what is left of the run.
    int dueUpTo(int maxLayer) const;

    // One reply of source number `source` carried the word at `position`
    // (1 = its first item); `brought` when that reply's merge added the
    // word. Also counts, per source, the words it brought first and the
    // words it suggested after another source (or the seeds) had them.
    void addEvidence(WordMap::Id id, int source, int position, bool brought);
    struct tSourceTally
    {
        int brought = 0;       // new words this source was first to bring
        int alsoSuggested = 0; // words it suggested that were already stored
    };
    // Read without wordLock, so a chart's once-a-second refresh never waits.
    tSourceTally tallyOf(int source) const;

    // The first word in key order that is not taken up yet and whose layer
    // is not above maxLayer; empty (and false) when there is none. The
    // scheduler asks this instead of walking the whole store, so a tick costs
    // what it takes up. Words enter the due lists through reset, lookup and
    // insertFound; code that writes to `words` directly must not leave a
    // word out of them.
    bool nextDue(int maxLayer, QString *word);
    // The same by number: kNoText when there is none.
    WordMap::Id nextDueId(int maxLayer);
    // Counter of a seed, 0 when it has none; never creates an entry.
    int counter(const QString &root) const { return rootCounts.value(root, 0); }

    int size() const { return words.size(); }
    // The same figure without wordLock, for a status line that must not wait
    // for an export or a merge; kept by every insertion.
    int sizeNow() const { return count.load(std::memory_order_relaxed); }

private:
    // A min-heap in key order per layer, 4 bytes a word (the key's number
    // in the map). Words taken up stay until they reach the top, then go.
    using DueHeap = std::vector<WordMap::Id>;
    void markDue(WordMap::Id id, int layer);
    bool keyAfter(WordMap::Id a, WordMap::Id b) const;

    std::uint64_t currentRun = 0;
    std::map<int, DueHeap> due;
    std::map<int, int> dueCounts; // words not taken up, per layer
    std::atomic<int> count{0};
    std::array<std::atomic<int>, WordMap::kEvidenceSources> brought{};
    std::array<std::atomic<int>, WordMap::kEvidenceSources> alsoSuggested{};
};
