#include "merge.h"

#include <mutex>

int mergeCandidates(KeywordStore &store, const QString &keyword, const QStringList &candidates,
                    bool requireRoot, std::uint64_t runId)
{
    std::lock_guard<std::mutex> lock(store.wordLock);
    if (runId != store.runId())
        return 0;

    // Copy what is needed: inserting below must not depend on a reference
    // into the map.
    const tWord source = store.lookup(keyword);
    const QString root = rootOfFetch(keyword, source);

    tWord found;
    found.layer = source.layer + 1;
    found.parent = keyword;
    found.root = root;

    int added = 0;
    for (const QString &candidate : candidates) {
        if (store.words.contains(candidate))
            continue;
        if (requireRoot && !candidate.contains(root))
            continue;
        if (store.insertFound(candidate, found))
            ++added;
    }
    return added;
}
