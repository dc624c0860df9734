#include "wordmap.h"

#include <algorithm>

WordMap::const_iterator &WordMap::const_iterator::operator++()
{
    if (++m_pos == m_map->m_blocks[m_block].size()) {
        ++m_block;
        m_pos = 0;
    }
    return *this;
}

void WordMap::clear()
{
    *this = WordMap();
}

tWord WordMap::recordOf(Id id) const
{
    const Entry &e = entry(id);
    tWord record;
    record.layer = e.layer;
    record.parent = textOf(e.parent);
    record.root = textOf(e.root);
    record.collected = e.collected != 0;
    return record;
}

bool WordMap::less(Id id, QStringView key) const
{
    // QStringView compares UTF-16 code units, as QString's operator< does.
    return viewOf(id).compare(key) < 0;
}

WordMap::Position WordMap::lowerBound(QStringView key) const
{
    // The first block whose last key is not below `key`, then the place in it.
    const auto block = std::partition_point(m_blocks.cbegin(), m_blocks.cend(),
                                            [&](const std::vector<Id> &b) { return less(b.back(), key); });
    if (block == m_blocks.cend())
        return {m_blocks.size(), 0, false};
    const auto at = std::partition_point(block->cbegin(), block->cend(),
                                         [&](Id id) { return less(id, key); });
    const bool found = viewOf(*at).compare(key) == 0;
    return {std::size_t(block - m_blocks.cbegin()), std::size_t(at - block->cbegin()), found};
}

std::uint32_t WordMap::hashOf(QStringView text)
{
    // FNV-1a over the code units, then mixed so that the top bits (the
    // shard) and the low bits (the slot) both depend on every unit. No
    // random seed: a run's memory layout stays repeatable.
    std::uint32_t hash = 2166136261u;
    for (const QChar c : text) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    hash ^= hash >> 16;
    hash *= 0x85ebca6bu;
    hash ^= hash >> 13;
    hash *= 0xc2b2ae35u;
    hash ^= hash >> 16;
    return hash;
}

WordMap::Id WordMap::findId(QStringView key) const
{
    const std::uint32_t hash = hashOf(key);
    const Shard &shard = shardOf(hash);
    if (shard.cells.empty())
        return kNoText;
    const std::size_t mask = shard.cells.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot &slot = shard.cells[i];
        if (slot.id == kNoText)
            return kNoText;
        if (slot.hash == hash && viewOf(slot.id) == key)
            return slot.id;
    }
}

namespace {

template <typename Slot>
void placeSlot(std::vector<Slot> &cells, const Slot &slot)
{
    const std::size_t mask = cells.size() - 1;
    std::size_t i = slot.hash & mask;
    while (cells[i].id != WordMap::kNoText)
        i = (i + 1) & mask;
    cells[i] = slot;
}

} // namespace

void WordMap::addToShard(Shard &shard, std::uint32_t hash, Id id)
{
    if ((shard.used + 1) * 2 > shard.cells.size()) {
        std::vector<Slot> old(std::max<std::size_t>(16, shard.cells.size() * 2));
        old.swap(shard.cells);
        for (const Slot &slot : old) {
            if (slot.id != kNoText)
                placeSlot(shard.cells, slot);
        }
    }
    placeSlot(shard.cells, Slot{hash, id});
    ++shard.used;
}

tWord WordMap::value(const QString &key, const tWord &fallback) const
{
    const Id id = findId(key);
    return id == kNoText ? fallback : recordOf(id);
}

WordMap::const_iterator WordMap::constFind(const QString &key) const
{
    const Position p = lowerBound(key);
    return p.found ? const_iterator(this, p.block, p.pos) : constEnd();
}

WordMap::const_iterator WordMap::upperBound(const QString &key) const
{
    Position p = lowerBound(key);
    if (p.found && ++p.pos == m_blocks[p.block].size()) {
        ++p.block;
        p.pos = 0;
    }
    return const_iterator(this, p.block, p.pos);
}

WordMap::Id WordMap::addEntry(QStringView text)
{
    static_assert(sizeof(Entry) == 24, "a record is meant to take 24 bytes");
    const std::size_t length = std::size_t(text.size());
    // Long texts get a buffer of their own; short ones fill the current one.
    if (m_texts.empty() || m_texts.back().size() + length > m_texts.back().capacity()) {
        m_texts.emplace_back();
        m_texts.back().reserve(std::max(kCharsPerChunk, length));
    }
    std::vector<QChar> &buffer = m_texts.back();
    Entry e;
    e.chunk = std::uint32_t(m_texts.size() - 1);
    e.offset = std::uint32_t(buffer.size());
    e.length = std::uint32_t(length);
    buffer.insert(buffer.end(), text.begin(), text.end());

    if (m_entries.empty() || m_entries.back().size() == kEntriesPerChunk) {
        m_entries.emplace_back();
        m_entries.back().reserve(kEntriesPerChunk);
    }
    m_entries.back().push_back(e);
    return Id((m_entries.size() - 1) * kEntriesPerChunk + m_entries.back().size() - 1);
}

// The number of a parent's or root's text: the key's own when it is a key
// (always so in a run: a fetched word is looked up before its results are
// merged), otherwise a text kept aside.
WordMap::Id WordMap::textId(const QString &text)
{
    if (text.isEmpty())
        return kNoText;
    for (int i = 0; i < 2; ++i) {
        if (m_recentId[i] != kNoText && viewOf(m_recentId[i]) == QStringView(text))
            return m_recentId[i];
    }
    Id id = findId(text);
    if (id == kNoText) {
        const auto loose = m_looseTexts.constFind(text);
        if (loose != m_looseTexts.cend()) {
            id = loose.value();
        } else {
            id = addEntry(text);
            m_looseTexts.insert(text, id);
        }
    }
    m_recentId[1] = m_recentId[0];
    m_recentId[0] = id;
    return id;
}

void WordMap::fillRecord(Id id, const tWord &record)
{
    const Id parent = textId(record.parent);
    const Id root = textId(record.root);
    Entry &e = entry(id);
    e.layer = record.layer;
    e.parent = parent;
    e.root = root;
    e.collected = record.collected ? 1 : 0;
}

WordMap::Id WordMap::insert(const QString &key, const tWord &record)
{
    const Id known = findId(key);
    if (known == kNoText)
        return placeKey(key, lowerBound(key), record);
    fillRecord(known, record);
    return known;
}

WordMap::Id WordMap::insertNew(const QString &key, const tWord &record)
{
    if (findId(key) != kNoText)
        return kNoText;
    return placeKey(key, lowerBound(key), record);
}

// Adds a key that is not in the map at its place in the order.
WordMap::Id WordMap::placeKey(const QString &key, const Position &at, const tWord &record)
{
    const Id id = addEntry(key);
    fillRecord(id, record);
    ++m_size;
    const std::uint32_t hash = hashOf(key);
    addToShard(shardOf(hash), hash, id);

    if (m_blocks.empty()) {
        m_blocks.emplace_back(1, id);
        return id;
    }
    std::size_t block = at.block;
    std::size_t pos = at.pos;
    if (block == m_blocks.size()) { // after every key: the end of the last block
        block = m_blocks.size() - 1;
        pos = m_blocks.back().size();
    }
    std::vector<Id> &ids = m_blocks[block];
    ids.insert(ids.begin() + std::ptrdiff_t(pos), id);
    if (ids.size() >= kBlockSplit) {
        const std::size_t half = ids.size() / 2;
        std::vector<Id> upper(ids.begin() + std::ptrdiff_t(half), ids.end());
        ids.resize(half);
        m_blocks.insert(m_blocks.begin() + std::ptrdiff_t(block) + 1, std::move(upper));
    }
    return id;
}

QStringList WordMap::keys() const
{
    QStringList result;
    result.reserve(m_size);
    for (auto it = constBegin(); it != constEnd(); ++it)
        result.append(it.key());
    return result;
}
