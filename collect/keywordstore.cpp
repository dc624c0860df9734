#include "keywordstore.h"

void KeywordStore::reset(const QStringList &seeds)
{
    words.clear();
    rootCounts.clear();
    due.clear();
    for (const QString &seed : seeds) {
        tWord record;
        record.layer = 1;
        words.insert(seed, record);
        rootCounts.insert(seed, 0);
        markDue(seed, 1);
    }
    ++currentRun;
}

tWord &KeywordStore::lookup(const QString &keyword)
{
    auto it = words.find(keyword);
    if (it == words.end()) {
        it = words.insert(keyword, tWord{});
        markDue(keyword, 0);
    }
    return it.value();
}

bool KeywordStore::insertFound(const QString &word, const tWord &record)
{
    if (words.contains(word))
        return false;
    const auto inserted = words.insert(word, record);
    if (!record.collected)
        markDue(inserted.key(), record.layer);
    auto counter = rootCounts.find(record.root);
    if (counter != rootCounts.end())
        ++counter.value();
    return true;
}

void KeywordStore::takeUp(const QString &word)
{
    auto it = words.find(word);
    if (it == words.end() || it->collected)
        return;
    it->collected = true;
    auto layer = due.find(it->layer);
    if (layer != due.end()) {
        layer->second.erase(word);
        if (layer->second.empty())
            due.erase(layer);
    }
}
