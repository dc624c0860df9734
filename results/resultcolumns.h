#pragma once

#include "keywordstore.h"

#include <QString>

#include <limits>

// The results table's columns, in their order. New shows only when a
// new-word test is set.
enum class ResultColumn { Word, Root, Parent, Layer, SourceCount, BestPosition, Score, New };
constexpr int kResultColumns = 8;

// "关键词", "原词", "上级", "层", "来源数", "最高排名", "得分", "新词".
QString resultColumnTitle(ResultColumn column);

// Which words the table shows.
struct tResultsFilter
{
    QString text;       // contained in the word, in any case; empty: every word
    bool regex = false; // text is a regular expression, matched as written
    bool oneSeed = false;
    QString seed;       // with oneSeed: only this seed and the words under it
    int minSources = 0;
    int minLayer = 0;
    int maxLayer = std::numeric_limits<int>::max();
};

// The seed a word belongs to, as the 原词 column shows it: the word itself
// at the top of its chain, its root otherwise. Under the store's lock.
inline WordMap::Id seedIdOf(const WordMap &words, WordMap::Id id)
{
    return isChainTop(words.layerOf(id)) ? id : words.rootIdOf(id);
}

// The score as the table and the exports write it.
inline QString scoreText(double score)
{
    return QString::number(score, 'f', 4);
}
