#pragma once

#include "keywordstore.h"

#include <QString>
#include <QStringList>

#include <cstdint>

class ExclusionFilter;

// Rules a merge applies beyond the first-merge-wins rule.
struct tMergeRules
{
    bool requireRoot = false;                 // a word must contain its seed
    const ExclusionFilter *exclude = nullptr; // words the user never wants
    int quotaCap = -1;                        // stop once the seed has this many; -1: no cap
    bool keepLatinSpaces = true;              // how the seed is cleaned for requireRoot
    int source = -1;                          // number of the source that replied; -1 notes no evidence
};

// What a merge did.
struct tMergeCount
{
    int added = 0;
    int excluded = 0;
};

// Adds the candidates of one reply for keyword to the store, one layer below
// it, under store.wordLock. A candidate already stored is skipped (the first
// merge wins); with requireRoot a candidate must contain the keyword's seed,
// cleaned as candidates are (cleanCandidate() with keepLatinSpaces);
// an excluded candidate is neither stored nor, therefore, expanded.
// Every candidate that is stored afterwards, new or not, gains the reply as
// evidence (rules.source and its position, 1 = the first candidate); a
// candidate repeated within the reply counts once, at its first position.
// A task started for an earlier run (runId differs from store.runId())
// merges nothing, so a stop and restart never mixes the old run's words
// into the new store.
tMergeCount mergeCandidates(KeywordStore &store, const QString &keyword,
                            const QStringList &candidates, const tMergeRules &rules,
                            std::uint64_t runId);

// The same with only the seed rule; returns the number of words added.
int mergeCandidates(KeywordStore &store, const QString &keyword, const QStringList &candidates,
                    bool requireRoot, std::uint64_t runId);

// The counter of the seed a fetch for keyword counts under, read under
// store.wordLock; 0 for a keyword the store does not hold.
int seedCounterFor(const KeywordStore &store, const QString &keyword);
