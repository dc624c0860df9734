#include "merge.h"

#include "exclusion.h"
#include "extraction.h"

#include <QSet>
#include <QVector>

#include <mutex>

tMergeCount mergeCandidates(KeywordStore &store, const QString &keyword,
                            const QStringList &candidates, const tMergeRules &rules,
                            std::uint64_t runId)
{
    tMergeCount count;
    // The exclusion list does not depend on the store: decided before the
    // lock, so merges wait for each other no longer than they must.
    QVector<bool> excluded(candidates.size(), false);
    if (rules.exclude) {
        for (int i = 0; i < candidates.size(); ++i)
            excluded[i] = rules.exclude->excludes(candidates.at(i));
    }
    // A reply that names a word twice is still one reply for it.
    QVector<bool> repeated(candidates.size(), false);
    {
        QSet<QString> seen;
        seen.reserve(candidates.size());
        for (int i = 0; i < candidates.size(); ++i) {
            const int before = seen.size();
            seen.insert(candidates.at(i));
            repeated[i] = seen.size() == before;
        }
    }
    std::lock_guard<std::mutex> lock(store.wordLock);
    if (runId != store.runId())
        return count;

    // Copy what is needed: inserting below must not depend on a reference
    // into the map.
    const tWord source = store.lookup(keyword);
    const QString root = rootOfFetch(keyword, source);
    // Candidates come cleaned; a seed is stored as typed, so it is held
    // against them in the same cleaned form ("air  fryer" as "air fryer").
    const QString cleanedRoot =
        rules.requireRoot ? cleanCandidate(root, rules.keepLatinSpaces) : QString();

    tWord found;
    found.layer = source.layer + 1;
    found.parent = keyword;
    found.root = root;

    bool quotaReached = false;
    for (int i = 0; i < candidates.size(); ++i) {
        if (repeated.at(i))
            continue;
        const QString &candidate = candidates.at(i);
        const int position = i + 1;
        const WordMap::Id known = store.words.findId(candidate);
        if (known != WordMap::kNoText) {
            // The first merge fixed its record; later replies add evidence.
            store.addEvidence(known, rules.source, position, false);
            continue;
        }
        if (quotaReached)
            continue;
        if (rules.requireRoot && !candidate.contains(cleanedRoot))
            continue;
        if (excluded.at(i)) {
            ++count.excluded;
            continue;
        }
        if (rules.quotaCap >= 0 && store.counter(root) >= rules.quotaCap) {
            quotaReached = true; // the words after it may still be stored ones
            continue;
        }
        WordMap::Id added = WordMap::kNoText;
        if (store.insertFound(candidate, found, &added)) {
            ++count.added;
            store.addEvidence(added, rules.source, position, true);
        }
    }
    return count;
}

int mergeCandidates(KeywordStore &store, const QString &keyword, const QStringList &candidates,
                    bool requireRoot, std::uint64_t runId)
{
    tMergeRules rules;
    rules.requireRoot = requireRoot;
    return mergeCandidates(store, keyword, candidates, rules, runId).added;
}

int seedCounterFor(const KeywordStore &store, const QString &keyword)
{
    std::lock_guard<std::mutex> lock(store.wordLock);
    const WordMap::Id id = store.words.findId(keyword);
    if (id == WordMap::kNoText)
        return 0;
    return store.counter(rootOfFetch(keyword, store.words.recordOf(id)));
}
