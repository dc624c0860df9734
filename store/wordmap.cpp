/*
 * Stores words with their records and evidence in chunks, each word named by a number that stays
 * fixed until clear(). Two indexes lead to a key's number: hash shards answer findId(), and blocks
 * of numbers sorted by text serve ordered walks and bounds. placeKey() adds a key to both, while a
 * parent or root text that is no key gets an entry but a place in neither. Evidence lives in
 * chunks parallel to the entries; addEvidence() packs best positions into 4-bit fields and moves a
 * word to a byte table once they no longer fit.
 */
#include "wordmap.h"

#include <algorithm>
#include <cstring>

WordMap::const_iterator &WordMap::const_iterator::operator++()
{
    // Stepping off the last block leaves block m_blocks.size() and position 0, the same place
    // lowerBound() gives for a key after all others.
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

// Relies on no block being empty, since it reads each block's last key. With blocks (a, c) and (f,
// k), the key d gives block 1, position 0, not found, which is where placeKey() inserts it.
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
    // Linear probing ends at an empty cell, and addToShard() keeps at least half of them empty.
    // The mask works because the size is a power of two: 16, doubled as needed.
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
    // Grows before the table is more than half full: 16 cells take 8 keys and the ninth makes it
    // 32. The old slots are placed anew because the mask changes, using their kept hashes.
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
    // Without an exact match lowerBound() already stands on the next greater key. A match moves
    // one on, into the next block when it was the last of its own.
    if (p.found && ++p.pos == m_blocks[p.block].size()) {
        ++p.block;
        p.pos = 0;
    }
    return const_iterator(this, p.block, p.pos);
}

// Appends text, entry and evidence but does not make the text a key; placeKey() does that. Both
// chunk lists grow together, so one number finds a word's entry and its evidence: the third entry
// of the second chunk is kEntriesPerChunk + 2.
WordMap::Id WordMap::addEntry(QStringView text)
{
    static_assert(sizeof(Entry) == 24, "a record is meant to take 24 bytes");
    static_assert(sizeof(Evidence) == 14, "evidence is meant to take 14 bytes");
    const std::size_t length = std::size_t(text.size());
    // Long texts get a buffer of their own; short ones fill the current one.
    if (m_texts.empty() || m_texts.back().size() + length > m_texts.back().capacity()) {
        // A buffer is not filled past what it reserved, so it does not reallocate and texts stored
        // earlier stay where they are.
        m_texts.emplace_back();
        m_texts.back().reserve(std::max(kCharsPerChunk, length));
    }
    std::vector<QChar> &buffer = m_texts.back();
    Entry e;
    e.chunk = std::uint32_t(m_texts.size() - 1) & 0x7fffffffu;
    e.offset = std::uint32_t(buffer.size());
    e.length = std::uint32_t(length);
    buffer.insert(buffer.end(), text.begin(), text.end());

    if (m_entries.empty() || m_entries.back().size() == kEntriesPerChunk) {
        m_entries.emplace_back();
        m_entries.back().reserve(kEntriesPerChunk);
        m_evidence.emplace_back();
        m_evidence.back().reserve(kEntriesPerChunk);
    }
    m_entries.back().push_back(e);
    m_evidence.back().emplace_back();
    return Id((m_entries.size() - 1) * kEntriesPerChunk + m_entries.back().size() - 1);
}

// The number of a parent's or root's text: the key's own when it is a key
// (always so in a run: a fetched word is looked up before its results are
// merged), otherwise a text kept aside.
WordMap::Id WordMap::textId(const QString &text)
{
    if (text.isEmpty())
        return kNoText;
    // The last two texts are remembered, enough for a parent and a root that repeat from record to
    // record to skip the hash lookup.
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
    // A known key keeps its number, place and evidence; just the record is replaced.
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
    // The position in at stays right although fillRecord() may add entries, because loose texts do
    // not enter the blocks.
    const Id id = addEntry(key);
    entry(id).key = 1;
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
    // Splitting bounds how many numbers an insertion has to shift. The upper half is copied before
    // the resize, and ids must not be used after m_blocks.insert(), which may move the vectors.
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

namespace {

// Bit 31 of the mask tells a spilled word from a packed one, so source numbers have to stay below
// 31.
constexpr std::uint32_t kOverflowBit = 0x80000000u;
constexpr int kNibbleSources = 16;
constexpr int kNibbleMax = 15;

int bitCount(std::uint32_t bits)
{
    return __builtin_popcount(bits);
}

double reciprocalRank(int position)
{
    // The curve is flat, so agreement outweighs rank: two sources at position 15 give 2/75, about
    // 0.027, and one at position 1 gives 1/61, about 0.016.
    return 1.0 / (60.0 + position);
}

// The evidence's packed fields, read and written whole.
std::uint32_t maskOf(const std::uint16_t bits[2])
{
    // Two 16-bit halves, because a 32-bit member would need 4-byte alignment and pad Evidence from
    // 14 to 16 bytes.
    return std::uint32_t(bits[0]) | (std::uint32_t(bits[1]) << 16);
}

void setMask(std::uint16_t bits[2], std::uint32_t mask)
{
    bits[0] = std::uint16_t(mask & 0xffffu);
    bits[1] = std::uint16_t(mask >> 16);
}

std::uint64_t nibblesOf(const std::uint8_t positions[8])
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | positions[i];
    return value;
}

void setNibbles(std::uint8_t positions[8], std::uint64_t value)
{
    for (int i = 0; i < 8; ++i, value >>= 8)
        positions[i] = std::uint8_t(value & 0xffu);
}

int nibbleAt(std::uint64_t nibbles, int rank)
{
    return int((nibbles >> (4 * rank)) & 0xfu);
}

} // namespace

// Meaningful just for evidence with kOverflowBit set: its first four position bytes then hold an
// index into the byte tables, not nibbles.
const WordMap::Overflow &WordMap::overflowOf(const Evidence &e) const
{
    std::uint32_t index = 0;
    std::memcpy(&index, e.positions, sizeof index);
    return m_overflow[index / kOverflowPerChunk][index % kOverflowPerChunk];
}

WordMap::Overflow &WordMap::overflowOf(const Evidence &e)
{
    std::uint32_t index = 0;
    std::memcpy(&index, e.positions, sizeof index);
    return m_overflow[index / kOverflowPerChunk][index % kOverflowPerChunk];
}

std::uint32_t WordMap::addOverflow(const Overflow &positions)
{
    // In chunks that never reallocate, so no insertion copies them all.
    if (m_overflow.empty() || m_overflow.back().size() == kOverflowPerChunk) {
        m_overflow.emplace_back();
        m_overflow.back().reserve(kOverflowPerChunk);
    }
    m_overflow.back().push_back(positions);
    return std::uint32_t((m_overflow.size() - 1) * kOverflowPerChunk + m_overflow.back().size() - 1);
}

bool WordMap::addEvidence(Id id, int source, int position)
{
    if (source < 0 || source >= kEvidenceSources)
        return false;
    // 0 means "no position" in bestPositionIn(), so anything lower than 1 counts as 1; anything
    // past kMaxPosition counts as kMaxPosition.
    position = std::clamp(position, 1, kMaxPosition);
    Evidence &e = evidence(id);
    if (e.replies < kMaxReplies)
        ++e.replies;

    const std::uint32_t stored = maskOf(e.sourceBits);
    const std::uint32_t mask = stored & ~kOverflowBit;
    const std::uint32_t bit = std::uint32_t(1) << source;
    const bool fresh = (mask & bit) == 0;
    if (stored & kOverflowBit) {
        std::uint8_t &best = overflowOf(e)[std::size_t(source)];
        if (fresh || position < best)
            best = std::uint8_t(position);
        setMask(e.sourceBits, stored | bit);
        return fresh;
    }

    // A source's nibble sits at its rank, the number of lower-numbered sources present: with
    // sources 1, 4 and 9, source 9 has rank 2 and uses bits 8 to 11.
    const int rank = bitCount(mask & (bit - 1));
    std::uint64_t nibbles = nibblesOf(e.positions);
    if (!fresh) {
        // A better position is below a stored nibble, so it fits. A known source that comes back
        // past 15 causes no spill.
        if (position < nibbleAt(nibbles, rank)) {
            nibbles &= ~(std::uint64_t(0xf) << (4 * rank));
            nibbles |= std::uint64_t(position) << (4 * rank);
            setNibbles(e.positions, nibbles);
        }
        return false;
    }
    if (bitCount(mask) < kNibbleSources && position <= kNibbleMax) {
        // Make room at the source's rank: the nibbles above it move up one.
        const unsigned shift = 4u * unsigned(rank);
        // Sources 1 and 4 at positions 2 and 7 are stored as 0x72; adding source 3 at position 5
        // gives rank 1, shift 4 and the result 0x752.
        const std::uint64_t below = nibbles & ((std::uint64_t(1) << shift) - 1);
        const std::uint64_t above = nibbles >> shift;
        nibbles = below | (std::uint64_t(position) << shift);
        // At rank 15 the shift would be 64, which C++ leaves undefined for a 64-bit value; no
        // nibble lies above it then.
        if (shift + 4 < 64)
            nibbles |= above << (shift + 4);
        setNibbles(e.positions, nibbles);
        setMask(e.sourceBits, mask | bit);
        return true;
    }
    // A 17th source or a position past 15: one byte per source from now on.
    Overflow spilled{};
    int r = 0;
    // Takes the set bits from the lowest up, so r is the rank: mask 0x12 with nibbles 0x72 puts 2
    // in byte 1 and 7 in byte 4.
    for (std::uint32_t rest = mask; rest != 0; rest &= rest - 1, ++r)
        spilled[std::size_t(__builtin_ctz(rest))] = std::uint8_t(nibbleAt(nibbles, r));
    spilled[std::size_t(source)] = std::uint8_t(position);
    const std::uint32_t index = addOverflow(spilled);
    std::memset(e.positions, 0, sizeof e.positions);
    std::memcpy(e.positions, &index, sizeof index);
    setMask(e.sourceBits, mask | bit | kOverflowBit);
    return true;
}

std::uint32_t WordMap::sourcesOf(Id id) const
{
    return maskOf(evidence(id).sourceBits) & ~kOverflowBit;
}

int WordMap::bestPositionIn(Id id, int source) const
{
    if (source < 0 || source >= kEvidenceSources)
        return 0;
    const Evidence &e = evidence(id);
    const std::uint32_t stored = maskOf(e.sourceBits);
    const std::uint32_t bit = std::uint32_t(1) << source;
    if ((stored & bit) == 0)
        return 0;
    if (stored & kOverflowBit)
        return overflowOf(e)[std::size_t(source)];
    return nibbleAt(nibblesOf(e.positions), bitCount(stored & (bit - 1)));
}

// Each source adds one term for its best position, however many replies it gave: positions 1 and 4
// score 1/61 + 1/64, about 0.032.
tEvidence WordMap::evidenceOf(Id id) const
{
    const Evidence &e = evidence(id);
    const std::uint32_t stored = maskOf(e.sourceBits);
    tEvidence out;
    out.sources = stored & ~kOverflowBit;
    out.sourceCount = bitCount(out.sources);
    out.replies = e.replies;
    const auto take = [&out](int position) {
        out.score += reciprocalRank(position);
        if (out.bestPosition == 0 || position < out.bestPosition)
            out.bestPosition = position;
    };
    if (stored & kOverflowBit) {
        const Overflow &slots = overflowOf(e);
        for (std::uint32_t rest = out.sources; rest != 0; rest &= rest - 1)
            take(slots[std::size_t(__builtin_ctz(rest))]);
    } else {
        const std::uint64_t nibbles = nibblesOf(e.positions);
        for (int r = 0; r < out.sourceCount; ++r)
            take(nibbleAt(nibbles, r));
    }
    return out;
}

// Counts capacity, so a chunk weighs its full reserve from its first word on. Entries and texts
// are left out.
std::size_t WordMap::evidenceBytes() const
{
    std::size_t bytes = m_evidence.capacity() * sizeof(std::vector<Evidence>)
                        + m_overflow.capacity() * sizeof(std::vector<Overflow>);
    for (const std::vector<Evidence> &chunk : m_evidence)
        bytes += chunk.capacity() * sizeof(Evidence);
    for (const std::vector<Overflow> &chunk : m_overflow)
        bytes += chunk.capacity() * sizeof(Overflow);
    return bytes;
}

std::size_t WordMap::overflowWords() const
{
    // The chunks before the last are full, and a word takes one table when it spills, so this is
    // the number of spilled words.
    return m_overflow.empty() ? 0 : (m_overflow.size() - 1) * kOverflowPerChunk + m_overflow.back().size();
}
