#include "merge.h"

#include "exclusion.h"

#include <mutex>

tMergeCount mergeCandidates(KeywordStore &store, const QString &keyword,
                            const QStringList &candidates, const tMergeRules &rules,
                            std::uint64_t runId)
{
    tMergeCount count;
    std::lock_guard<std::mutex> lock(store.wordLock);
    if (runId != store.runId())
        return count;

    // Copy what is needed: inserting below must not depend on a reference
    // into the map.
    const tWord source = store.lookup(keyword);
    const QString root = rootOfFetch(keyword, source);

    tWord found;
    found.layer = source.layer + 1;
    found.parent = keyword;
    found.root = root;

    for (const QString &candidate : candidates) {
        if (store.words.contains(candidate))
            continue;
        if (rules.requireRoot && !candidate.contains(root))
            continue;
        if (rules.exclude && rules.exclude->excludes(candidate)) {
            ++count.excluded;
            continue;
        }
        if (rules.quotaCap >= 0 && store.counter(root) >= rules.quotaCap)
            break;
        if (store.insertFound(candidate, found))
            ++count.added;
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
