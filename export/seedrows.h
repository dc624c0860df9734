#pragma once

#include <QString>
#include <QVector>

class KeywordStore;

// One spreadsheet row: a seed word and the words collected under it.
struct SeedRow
{
    QString seed;
    QString words; // joined by ",", no trailing comma; empty when none
};

// One row per seed (key of rootCounts) in key order. A row lists the words
// whose root is exactly that seed, in key order, at most `limit` of them.
// The count is tested only after a word is added, so a limit of 0 or less
// still lists one word.
//
// Takes store.wordLock a slice of words at a time (words are never removed,
// so the slices join up); the caller must not hold it.
QVector<SeedRow> buildSeedRows(const KeywordStore &store, int limit);
