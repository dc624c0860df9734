#pragma once

#include <QStringList>

class KeywordStore;

// Seed words like people type them: two to four common Chinese characters,
// some with a Latin brand or model word.
QStringList makeSeeds(int count, quint32 randomSeed);

// Fills the store the way a run does: the seeds, then found words of 8-12
// characters that contain their seed, a tenth of them at layer 2 under a
// seed and the rest at layer 3 under a layer-2 word. Parent and root share
// their text with the word they name, as the merge step's copies do.
void fillLikeARun(KeywordStore &store, const QStringList &seeds, int totalWords, quint32 randomSeed);
