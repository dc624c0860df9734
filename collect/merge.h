#pragma once

#include "keywordstore.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// Adds the candidates of one reply for keyword to the store, one layer below
// it, under store.wordLock. A candidate already stored is skipped (the first
// merge wins); with requireRoot a candidate must contain the keyword's seed.
// A task started for an earlier run (runId differs from store.runId())
// merges nothing, so a stop and restart never mixes the old run's words
// into the new store. Returns the number of words added.
int mergeCandidates(KeywordStore &store, const QString &keyword, const QStringList &candidates,
                    bool requireRoot, std::uint64_t runId);
