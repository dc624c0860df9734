#pragma once

#include <QStringList>

class KeywordStore;
class QRandomGenerator;

// Seed words like people type them: two to four common Chinese characters,
// some with a Latin brand or model word.
QStringList makeSeeds(int count, quint32 randomSeed);

// Fills the store the way a run does: the seeds, then found words of 8-12
// characters that contain their seed, a tenth of them at layer 2 under a
// seed and the rest at layer 3 under a layer-2 word. Parent and root share
// their text with the word they name, as the merge step's copies do. Each
// found word carries evidence as replies of 27 sources leave it (see
// addReplyEvidence).
void fillLikeARun(KeywordStore &store, const QStringList &seeds, int totalWords, quint32 randomSeed);

// Evidence of a word found in a run of 27 sources: most words are named by
// one or two sources, a tail by many (half of them 1, a fifth 2, a tenth 3,
// 12% 4 to 8, 6% 9 to 16, 2% 17 to 27), each at a place 1 to 10 of a reply
// (1 in 200 at 11 to 20), some by a source's later replies too. Under the
// store's lock.
void addReplyEvidence(KeywordStore &store, unsigned id, QRandomGenerator &random);
