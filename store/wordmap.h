#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>

#include <cstdint>
#include <vector>

// What the run knows about one word.
struct tWord
{
    int layer = 0;        // 1 for seeds, parent's layer + 1 for found words, 0 for strays
    QString parent;       // the keyword whose fetch produced this word
    QString root;         // the seed at the top of the chain; empty for seeds
    bool collected = false; // taken up by the scheduler
};

// What the replies said about one word: which sources suggested it, the
// best position at which any did (1 = the first item of a reply) and how
// many replies carried it.
struct tEvidence
{
    std::uint32_t sources = 0; // bit s: source number s suggested the word
    int sourceCount = 0;
    int bestPosition = 0;      // 0 when no reply carried it
    int replies = 0;
    // Reciprocal rank fusion: the sum over the sources of
    // 1 / (60 + the best position in that source's replies).
    double score = 0;
};

// An ordered map from word to tWord, read like a QMap (keys ascending by
// UTF-16 code unit, lookups, upperBound, iteration) but laid out for a
// million words: the texts sit end to end in large buffers, a record is 24
// bytes with the parent and root kept as numbers of other texts, and the
// order is a list of small sorted blocks of those numbers, beside a hash
// table for the exact lookups a merge makes for every candidate. A QMap spends
// about 150 bytes on the same word (tree node, record, the key's own block).
//
// Values are built on reading, so value() and the iterators hand out copies;
// the fields that change in place are the collected flag and the evidence.
//
// Texts never move once stored: a view of one (viewOf, keyView) stays good
// until clear(), though reading it still needs the owner's lock whenever
// another thread may be clearing the map.
//
// Evidence costs 14 bytes a word: the sources as 31 bits, the replies, and
// each source's best position as 4 bits in source order, which holds up to
// 16 sources whose best positions are at most 15. A word beyond that keeps
// one byte per source in a record of its own (31 bytes more).
class WordMap
{
public:
    using Id = std::uint32_t;
    static constexpr Id kNoText = 0xffffffffu; // an empty parent or root
    // Evidence limits: source numbers 0 to 30; positions past 255 count as
    // 255 and replies stop counting at 65,535.
    static constexpr int kEvidenceSources = 31;
    static constexpr int kMaxPosition = 255;
    static constexpr int kMaxReplies = 65535;

    class const_iterator
    {
    public:
        const_iterator() = default;
        QString key() const { return m_map->textOf(id()); }
        // Good until clear(); for callers that copy or compare many keys.
        QStringView keyView() const { return m_map->viewOf(id()); }
        tWord value() const { return m_map->recordOf(id()); }
        tWord operator*() const { return value(); }
        // Parts of the record without building it.
        int layer() const { return m_map->layerOf(id()); }
        Id parentId() const { return m_map->entry(id()).parent; }
        Id rootId() const { return m_map->entry(id()).root; }
        Id id() const { return m_map->m_blocks[m_block][m_pos]; }

        const_iterator &operator++();
        bool operator==(const const_iterator &other) const
        {
            return m_block == other.m_block && m_pos == other.m_pos;
        }
        bool operator!=(const const_iterator &other) const { return !(*this == other); }

    private:
        friend class WordMap;
        const_iterator(const WordMap *map, std::size_t block, std::size_t pos)
            : m_map(map), m_block(block), m_pos(pos)
        {
        }
        const WordMap *m_map = nullptr;
        std::size_t m_block = 0;
        std::size_t m_pos = 0;
    };
    using iterator = const_iterator;

    int size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    void clear();

    bool contains(const QString &key) const { return findId(key) != kNoText; }
    tWord value(const QString &key, const tWord &fallback = tWord()) const;
    const_iterator constFind(const QString &key) const;
    const_iterator find(const QString &key) const { return constFind(key); }
    // The first key after `key`, as QMap::upperBound.
    const_iterator upperBound(const QString &key) const;

    // Adds the word, or replaces its record when it is already a key;
    // returns its number.
    Id insert(const QString &key, const tWord &record);
    // Adds the word unless it is a key; its number, or kNoText when it was
    // there already (and is left as it was).
    Id insertNew(const QString &key, const tWord &record);

    const_iterator constBegin() const { return const_iterator(this, 0, 0); }
    const_iterator constEnd() const { return const_iterator(this, m_blocks.size(), 0); }
    const_iterator cbegin() const { return constBegin(); }
    const_iterator cend() const { return constEnd(); }
    const_iterator begin() const { return constBegin(); }
    const_iterator end() const { return constEnd(); }
    QStringList keys() const;

    // Direct access by number, for the store's own bookkeeping.
    Id findId(QStringView key) const;
    QStringView viewOf(Id id) const
    {
        if (id == kNoText)
            return QStringView();
        const Entry &e = entry(id);
        return QStringView(m_texts[e.chunk].data() + e.offset, qsizetype(e.length));
    }
    QString textOf(Id id) const { return viewOf(id).toString(); }
    tWord recordOf(Id id) const;
    int layerOf(Id id) const { return entry(id).layer; }
    Id rootIdOf(Id id) const { return entry(id).root; }
    Id parentIdOf(Id id) const { return entry(id).parent; }
    bool collectedAt(Id id) const { return entry(id).collected != 0; }
    void setCollected(Id id) { entry(id).collected = 1; }

    // Numbers handed out so far, keys and kept parent or root texts alike:
    // every number below idCount() is one or the other, and a key added
    // later always gets a higher one.
    Id idCount() const
    {
        return m_entries.empty() ? 0
                                 : Id((m_entries.size() - 1) * kEntriesPerChunk + m_entries.back().size());
    }
    bool isKey(Id id) const { return entry(id).key != 0; }

    // One reply of source number `source` carried the word at `position`
    // (1 = the first item). Returns true when that source had not suggested
    // it before. A source number out of range adds nothing.
    bool addEvidence(Id id, int source, int position);
    tEvidence evidenceOf(Id id) const;
    // The sources alone, for filters that need nothing else.
    std::uint32_t sourcesOf(Id id) const;
    // The best position at which `source` suggested the word; 0 when it never did.
    int bestPositionIn(Id id, int source) const;
    // What the evidence takes: bytes allocated for it, and the words whose
    // positions went to an overflow record. For the benchmark's figures.
    std::size_t evidenceBytes() const;
    std::size_t overflowWords() const;

private:
    struct Entry
    {
        std::uint32_t chunk : 31; // text buffer
        std::uint32_t key : 1;    // a key, not only a parent's or root's text
        std::uint32_t offset = 0; // first code unit in it
        std::uint32_t length : 31;
        std::uint32_t collected : 1;
        std::int32_t layer = 0;
        Id parent = kNoText;
        Id root = kNoText;
        Entry() : chunk(0), key(0), length(0), collected(0) {}
    };
    // Beside each record: the sources as a bit set split in two halves (the
    // top bit says the positions went to an overflow record), the replies,
    // and 16 four-bit best positions in source order - or, after the
    // overflow bit is set, the overflow record's number in the first four
    // bytes.
    struct Evidence
    {
        std::uint16_t sourceBits[2] = {0, 0};
        std::uint16_t replies = 0;
        std::uint8_t positions[8] = {};
    };
    using Overflow = std::array<std::uint8_t, kEvidenceSources>;
    static constexpr std::size_t kOverflowPerChunk = 1024;
    // Where a key is or would go in the block list.
    struct Position
    {
        std::size_t block;
        std::size_t pos;
        bool found;
    };

    static constexpr std::size_t kBlockSplit = 256;      // ids per block before it halves
    static constexpr std::size_t kEntriesPerChunk = 4096; // records per allocation
    static constexpr std::size_t kCharsPerChunk = 32768;  // code units per text buffer

    const Entry &entry(Id id) const { return m_entries[id / kEntriesPerChunk][id % kEntriesPerChunk]; }
    Entry &entry(Id id) { return m_entries[id / kEntriesPerChunk][id % kEntriesPerChunk]; }
    const Evidence &evidence(Id id) const { return m_evidence[id / kEntriesPerChunk][id % kEntriesPerChunk]; }
    Evidence &evidence(Id id) { return m_evidence[id / kEntriesPerChunk][id % kEntriesPerChunk]; }
    const Overflow &overflowOf(const Evidence &e) const;
    Overflow &overflowOf(const Evidence &e);
    std::uint32_t addOverflow(const Overflow &positions);
    // The hash table: open addressing, linear probing, the hash kept in the
    // slot so that growing never reads a text again. It is cut into shards
    // by the hash's top bits, each growing on its own, so that no insertion
    // holds the store's lock for a rehash of the whole table.
    struct Slot
    {
        std::uint32_t hash = 0;
        Id id = kNoText;
    };
    struct Shard
    {
        std::vector<Slot> cells; // empty or a power of two, at most half full
        std::size_t used = 0;
    };
    static constexpr int kShardBits = 8;
    static std::uint32_t hashOf(QStringView text);
    const Shard &shardOf(std::uint32_t hash) const { return m_shards[hash >> (32 - kShardBits)]; }
    Shard &shardOf(std::uint32_t hash) { return m_shards[hash >> (32 - kShardBits)]; }
    static void addToShard(Shard &shard, std::uint32_t hash, Id id);

    Position lowerBound(QStringView key) const;
    Id placeKey(const QString &key, const Position &at, const tWord &record);
    bool less(Id id, QStringView key) const;
    Id addEntry(QStringView text);
    Id textId(const QString &text);
    void fillRecord(Id id, const tWord &record);

    std::vector<std::vector<Entry>> m_entries;
    std::vector<std::vector<Evidence>> m_evidence; // numbered as m_entries
    std::vector<std::vector<Overflow>> m_overflow;
    std::vector<std::vector<QChar>> m_texts;
    std::vector<std::vector<Id>> m_blocks; // ids in key order; never an empty block
    QHash<QString, Id> m_looseTexts;       // parents and roots that are not keys
    std::vector<Shard> m_shards = std::vector<Shard>(std::size_t(1) << kShardBits); // keys only
    int m_size = 0;
    // Merges insert runs of words with one parent and root; the last texts
    // looked up are remembered so those runs cost no search.
    Id m_recentId[2] = {kNoText, kNoText};
};
