#pragma once

#include "keywordstore.h"

#include <chrono>
#include <mutex>
#include <thread>

// Exports read the store while a run may still be merging into it. They
// walk it a slice at a time so that a million words never hold wordLock
// for more than a moment.
namespace exportio {

// Words looked at per hold of wordLock.
constexpr int kWordsPerHold = 16384;

// std::mutex is not fair: without a pause between slices the walking thread
// would take the lock straight back, and a waiting merge or tick would starve.
inline void letWaitersIn()
{
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Calls visit(iterator) for every word in key order under wordLock, at most
// kWordsPerHold of them per hold; after each hold, outside the lock, calls
// afterSlice(). Either returning false ends the walk. Words are never
// removed during a run, so the slices join up; a word merged meanwhile is
// visited when it sorts after the words already visited. Word numbers and
// views are only good under the lock: anything kept from them must be
// dropped in afterSlice.
template <typename Visit, typename AfterSlice>
void walkWordsInSlices(const KeywordStore &store, Visit visit, AfterSlice afterSlice)
{
    QString last;
    for (bool first = true;; first = false) {
        bool more = false;
        {
            std::lock_guard<std::mutex> guard(store.wordLock);
            auto it = first ? store.words.cbegin() : store.words.upperBound(last);
            auto lookedAt = it;
            bool going = true;
            for (int seen = 0; going && it != store.words.cend() && seen < kWordsPerHold; ++seen) {
                lookedAt = it;
                going = visit(it);
                ++it;
            }
            more = going && it != store.words.cend();
            if (more)
                last = lookedAt.key(); // the next slice resumes after it
        }
        if (!afterSlice() || !more)
            return;
        letWaitersIn();
    }
}

} // namespace exportio
