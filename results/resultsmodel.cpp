/*
 * Presents the keyword store as a filtered, sorted table while a run keeps adding words to it. The
 * model holds only word ids in display order, and cell texts are read from the store a window of
 * rows at a time. setFilter() goes through rebuild(), which scans the store from the start;
 * refresh() looks only at ids added since the last look and at words still short of sources, then
 * has mergeIn() slot them among the shown rows. The store is shared with other threads, so its
 * lock is taken in short holds and released before signals are sent or the new-word test is
 * called.
 */
#include "resultsmodel.h"

#include "storewalk.h"

#include <algorithm>
#include <mutex>

namespace {

// Numbers looked at per hold of the store's lock: a merge never waits long
// for a table that filters or sorts a million words.
constexpr std::size_t kIdsPerHold = 32768;
// Rows read per hold when a view asks for cells: a screenful and more.
constexpr int kCachedRows = 128;
// Never suggested: after every position when sorting by it.
constexpr double kNoPosition = 1e9;

// Calls visit(i) for i in [0, count) under the store's lock, a slice at a time.
template <typename Visit>
void inSlices(const KeywordStore &store, std::size_t count, Visit visit)
{
    // The mutex is not recursive, so visit must not take wordLock itself. With a count of 70000
    // the slices are 0-32767, 32768-65535 and 65536-69999, and waiters are let in twice, not after
    // the last slice.
    for (std::size_t from = 0; from < count; from += kIdsPerHold) {
        {
            std::lock_guard<std::mutex> lock(store.wordLock);
            const std::size_t to = std::min(count, from + kIdsPerHold);
            for (std::size_t i = from; i < to; ++i)
                visit(i);
        }
        if (from + kIdsPerHold < count)
            exportio::letWaitersIn();
    }
}

// Tabs and line breaks inside a word would read as extra cells or rows in tab-separated text, so
// each becomes one space.
QString oneLine(QString text)
{
    for (QChar &c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

QString resultColumnTitle(ResultColumn column)
{
    switch (column) {
    case ResultColumn::Word: return QStringLiteral("关键词");
    case ResultColumn::Root: return QStringLiteral("原词");
    case ResultColumn::Parent: return QStringLiteral("上级");
    case ResultColumn::Layer: return QStringLiteral("层");
    case ResultColumn::SourceCount: return QStringLiteral("来源数");
    case ResultColumn::BestPosition: return QStringLiteral("最高排名");
    case ResultColumn::Score: return QStringLiteral("得分");
    case ResultColumn::New: return QStringLiteral("新词");
    }
    return QString();
}

ResultsModel::ResultsModel(const KeywordStore &store, QObject *parent)
    : QAbstractTableModel(parent), m_store(store)
{
}

int ResultsModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so a valid parent, which is a cell, has none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ResultsModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // New is the last column, so leaving it out only shortens the count and no other column
    // changes its number.
    return m_isNew ? kResultColumns : kResultColumns - 1;
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0
        || section >= columnCount())
        return QVariant();
    return resultColumnTitle(columnOf(section));
}

QVariant ResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()) || index.column() >= columnCount())
        return QVariant();
    const ResultColumn column = columnOf(index.column());
    if (role == Qt::TextAlignmentRole) {
        // Relies on the enum's order: Layer, SourceCount, BestPosition and Score stand next to
        // each other. Moving a text column between them would right-align it.
        const bool figure = column >= ResultColumn::Layer && column <= ResultColumn::Score;
        return int((figure ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    if (role == Qt::DisplayRole)
        return cellText(cached(index.row()), column);
    return QVariant();
}

// Works from the cached row alone and takes no store lock; only the New column may call out,
// through isNew().
QString ResultsModel::cellText(const Cached &row, ResultColumn column) const
{
    switch (column) {
    case ResultColumn::Word: return row.word;
    case ResultColumn::Root: return row.seed;
    case ResultColumn::Parent: return row.parent;
    case ResultColumn::Layer: return QString::number(row.layer);
    case ResultColumn::SourceCount: return QString::number(row.evidence.sourceCount);
    // A position of zero or less means there is none, and the cell stays empty rather than showing
    // 0.
    case ResultColumn::BestPosition:
        return row.evidence.bestPosition > 0 ? QString::number(row.evidence.bestPosition) : QString();
    case ResultColumn::Score: return scoreText(row.evidence.score);
    case ResultColumn::New: return isNew(row) ? QStringLiteral("是") : QStringLiteral("否");
    }
    return QString();
}

bool ResultsModel::isNew(const Cached &row) const
{
    // A negative value marks a row not tested yet. The test runs when the cell is first asked for,
    // and the answer is kept in the cached row until the cache is cleared or refilled. By then
    // cached() has let go of the store's lock, so the test may take locks.
    if (row.isNew < 0)
        const_cast<Cached &>(row).isNew = m_isNew && m_isNew(row.word) ? 1 : 0;
    return row.isNew == 1;
}

// Takes the store's lock on a miss, so callers must not hold it, and row must be a valid row. The
// reference points into m_cache and lasts only until the next refill or clear.
const ResultsModel::Cached &ResultsModel::cached(int row) const
{
    // An empty cache fails this check for every row, so clearing m_cache is enough to force a
    // reread and m_cacheFirst needs no reset.
    if (row < m_cacheFirst || row >= m_cacheFirst + int(m_cache.size())) {
        // A screenful and some on either side, so scrolling rarely misses.
        m_cacheFirst = std::max(0, row - kCachedRows / 4);
        // A miss on row 1000 loads rows 968 to 1095: 32 before it and 95 after it. Near the end of
        // the table the window is shorter.
        const int last = std::min(int(m_rows.size()), m_cacheFirst + kCachedRows);
        m_cache.assign(std::size_t(last - m_cacheFirst), Cached());
        std::lock_guard<std::mutex> lock(m_store.wordLock);
        const WordMap &words = m_store.words;
        for (int r = m_cacheFirst; r < last; ++r) {
            const WordMap::Id id = m_rows[std::size_t(r)];
            Cached &cell = m_cache[std::size_t(r - m_cacheFirst)];
            cell.word = words.textOf(id);
            cell.seed = words.textOf(seedIdOf(words, id));
            cell.parent = words.textOf(words.parentIdOf(id));
            cell.layer = words.layerOf(id);
            cell.evidence = words.evidenceOf(id);
        }
    }
    return m_cache[std::size_t(row - m_cacheFirst)];
}

void ResultsModel::setNewWordTest(NewWordTest test)
{
    // columnCount() depends on whether m_isNew is set, so the test has to change between the begin
    // and end calls: views must see the old count before and the new one after.
    const bool hadColumn = bool(m_isNew);
    const bool hasColumn = bool(test);
    if (hadColumn && !hasColumn) {
        beginRemoveColumns(QModelIndex(), kResultColumns - 1, kResultColumns - 1);
        m_isNew = nullptr;
        endRemoveColumns();
    } else if (!hadColumn && hasColumn) {
        beginInsertColumns(QModelIndex(), kResultColumns - 1, kResultColumns - 1);
        m_isNew = std::move(test);
        endInsertColumns();
    } else {
        m_isNew = std::move(test);
    }
    // Cached rows may hold answers of the previous test.
    m_cache.clear();
    if (!m_rows.empty() && hasColumn)
        emit dataChanged(index(0, kResultColumns - 1), index(int(m_rows.size()) - 1, kResultColumns - 1));
}

bool ResultsModel::setFilter(const tResultsFilter &filter)
{
    // The pattern is checked on a local copy first, so an invalid one returns false with the old
    // filter, expression and rows untouched.
    QRegularExpression regex;
    if (filter.regex) {
        regex.setPattern(filter.text);
        if (!regex.isValid())
            return false;
        regex.optimize();
    }
    m_filter = filter;
    m_regex = regex;
    rebuild();
    return true;
}

// Call under the store's lock. A word that fails here is not remembered anywhere: only a rebuild()
// looks at it again, unlike one that fails the source test, which goes to m_waiting.
bool ResultsModel::passesFixedTests(WordMap::Id id, const QStringView &seedText) const
{
    const WordMap &words = m_store.words;
    // Ids cover texts in the store that are not keywords themselves; those never become rows.
    if (!words.isKey(id))
        return false;
    const int layer = words.layerOf(id);
    if (layer < m_filter.minLayer || layer > m_filter.maxLayer)
        return false;
    if (m_filter.oneSeed && words.viewOf(seedIdOf(words, id)) != seedText)
        return false;
    if (m_filter.text.isEmpty())
        return true;
    const QStringView word = words.viewOf(id);
    if (m_filter.regex)
        return m_regex.match(word).hasMatch();
    return word.contains(QStringView(m_filter.text), Qt::CaseInsensitive);
}

bool ResultsModel::passesSourceTest(WordMap::Id id) const
{
    // Each source is one bit of the mask, so the set bits are counted: 0b1011 is three sources and
    // passes a minimum of 3 but not of 4.
    return m_filter.minSources <= 0
           || __builtin_popcount(m_store.words.sourcesOf(id)) >= m_filter.minSources;
}

// Sorts the ids in [from, to) into three groups: passing, waiting for more sources, or dropped. It
// appends to m_waiting, so whoever starts over must clear that first, as rebuild() does.
void ResultsModel::collect(WordMap::Id from, WordMap::Id to, std::vector<WordMap::Id> &passing)
{
    // With to below from, the difference would turn into a huge count once converted to size_t.
    if (to <= from)
        return;
    const QStringView seedText(m_filter.seed);
    inSlices(m_store, std::size_t(to - from), [&](std::size_t i) {
        const WordMap::Id id = from + WordMap::Id(i);
        if (!passesFixedTests(id, seedText))
            return;
        if (passesSourceTest(id))
            passing.push_back(id);
        else
            m_waiting.push_back(id);
    });
}

// Emits seedsChanged() only when the list really differs; countsChanged() is left to the caller.
void ResultsModel::setTotals(int total, const QStringList &seeds)
{
    m_total = total;
    if (seeds != m_seeds) {
        m_seeds = seeds;
        emit seedsChanged();
    }
}

void ResultsModel::rebuild()
{
    beginResetModel();
    m_rows.clear();
    m_rowNumbers.clear();
    m_waiting.clear();
    m_cache.clear();
    WordMap::Id count = 0;
    int total = 0;
    QStringList seeds;
    {
        // Run, id count and totals are read in one hold so that they belong together. The hold
        // ends before collect(), which locks again. Words added meanwhile have ids from count on,
        // and the next refresh() finds them because m_seen is set to count.
        std::lock_guard<std::mutex> lock(m_store.wordLock);
        m_run = m_store.runId();
        count = m_store.words.idCount();
        total = m_store.words.size();
        seeds = m_store.rootCounts.keys();
    }
    collect(0, count, m_rows);
    m_seen = count;
    sortRows();
    endResetModel();
    // Signals about totals and seeds go out after the reset has ended, so a slot that reads the
    // model finds finished rows.
    setTotals(total, seeds);
    emit countsChanged();
}

bool ResultsModel::sortedByNumber() const
{
    // Without a valid sort column the rows are in id order, which counts as a number too. Word,
    // Root and Parent are the only columns compared as texts.
    const ResultColumn column = columnOf(m_sortColumn);
    return m_sortColumn < 0 || m_sortColumn >= columnCount() || column >= ResultColumn::Layer;
}

// Under the store's lock, except for the new-word test, which the caller
// applies afterwards.
ResultsModel::Key ResultsModel::keyOf(WordMap::Id id) const
{
    const WordMap &words = m_store.words;
    // Only the field that the sort column needs is filled: number for figures, or text as the id
    // of the text to compare. rank stays for sortRows() to set.
    Key key;
    key.id = id;
    if (m_sortColumn < 0 || m_sortColumn >= columnCount()) {
        key.number = id; // the order they were found in
        return key;
    }
    switch (columnOf(m_sortColumn)) {
    case ResultColumn::Word: key.text = id; break;
    case ResultColumn::Root: key.text = seedIdOf(words, id); break;
    case ResultColumn::Parent: key.text = words.parentIdOf(id); break;
    case ResultColumn::Layer: key.number = words.layerOf(id); break;
    case ResultColumn::SourceCount: key.number = __builtin_popcount(words.sourcesOf(id)); break;
    case ResultColumn::BestPosition: {
        const int best = words.evidenceOf(id).bestPosition;
        // Words without a position come last in an ascending sort and therefore first in a
        // descending one.
        key.number = best > 0 ? best : kNoPosition;
        break;
    }
    case ResultColumn::Score: key.number = words.evidenceOf(id).score; break;
    case ResultColumn::New: break;
    }
    return key;
}

// Row order for placing new rows among the shown ones; under the store's
// lock for the texts.
bool ResultsModel::before(const Key &a, const Key &b) const
{
    // Must give the same order as the comparison in sortRows(), since mergeIn() searches rows
    // sorted there by halving. Changing one without the other would put new rows in wrong places.
    const WordMap &words = m_store.words;
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    if (sortedByNumber()) {
        if (a.number != b.number)
            return descending ? a.number > b.number : a.number < b.number;
    } else if (a.text != b.text) {
        const int order = words.viewOf(a.text).compare(words.viewOf(b.text));
        if (order != 0)
            return descending ? order > 0 : order < 0;
    }
    // Ties go by the word in ascending order, even when the column is sorted descending.
    return words.viewOf(a.id).compare(words.viewOf(b.id)) < 0;
}

// Sorts m_rows in place and sends no signals: the caller brackets it with a model reset or a
// layout change.
void ResultsModel::sortRows()
{
    m_cache.clear();
    const std::size_t count = m_rows.size();
    if (count == 0) {
        m_rowNumbers.clear();
        return;
    }
    WordMap::Id idCount = 0;
    {
        std::lock_guard<std::mutex> lock(m_store.wordLock);
        // Words added during the walk below have ids from idCount on and get no rank. Every id in
        // m_rows has to be below idCount, since rank is indexed by it.
        idCount = m_store.words.idCount();
    }
    // Ties go by the word: each word's place in key order.
    std::vector<std::uint32_t> rank(idCount, 0);
    std::uint32_t next = 0;
    exportio::walkWordsInSlices(
        m_store,
        [&](const WordMap::const_iterator &it) {
            if (it.id() < idCount)
                rank[it.id()] = next++;
            return true;
        },
        [] { return true; });

    std::vector<Key> keys(count);
    inSlices(m_store, count, [&](std::size_t i) {
        // All columns are brought down to one number and one rank per row, so the final sort
        // compares no texts and needs no lock.
        keys[i] = keyOf(m_rows[i]);
        keys[i].rank = rank[m_rows[i]];
    });
    const bool byNumber = sortedByNumber();
    const bool byWord = m_sortColumn >= 0 && m_sortColumn < columnCount()
                        && columnOf(m_sortColumn) == ResultColumn::Word;
    if (byWord) {
        // The words' own order is their place in key order.
        for (Key &key : keys)
            key.number = key.rank;
    } else if (m_sortColumn >= 0 && columnOf(m_sortColumn) == ResultColumn::New && m_isNew) {
        // Texts never move, so the views are read without the lock; the
        // test may take locks of its own.
        std::vector<QStringView> views(count);
        inSlices(m_store, count, [&](std::size_t i) { views[i] = m_store.words.viewOf(m_rows[i]); });
        for (std::size_t i = 0; i < count; ++i)
            keys[i].number = m_isNew(views[i]) ? 1 : 0;
    } else if (!byNumber) {
        // Text columns: each distinct text gets its place among the others.
        std::vector<WordMap::Id> texts;
        // Many rows share a root or parent, so each id is compared as a text only once. Say the
        // keys' text ids are 9, 4, 9, 7, with 4 = "pear", 7 = "apple", 9 = "fig". texts becomes
        // {4, 7, 9}, order {1, 2, 0} and place {2, 0, 1}, so a key with text 9 gets number 1,
        // between apple and pear.
        texts.reserve(count);
        for (const Key &key : keys)
            texts.push_back(key.text);
        std::sort(texts.begin(), texts.end());
        texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
        std::vector<QStringView> views(texts.size());
        inSlices(m_store, texts.size(), [&](std::size_t i) { views[i] = m_store.words.viewOf(texts[i]); });
        std::vector<std::uint32_t> order(texts.size());
        for (std::uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return views[a].compare(views[b]) < 0; });
        std::vector<std::uint32_t> place(texts.size());
        for (std::uint32_t i = 0; i < order.size(); ++i)
            place[order[i]] = i;
        for (Key &key : keys) {
            const auto at = std::lower_bound(texts.begin(), texts.end(), key.text) - texts.begin();
            key.number = place[std::size_t(at)];
        }
    }
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    // Only the number follows the sort direction; rank always ascends. Since words have different
    // ranks, equal numbers still give one definite order, which std::sort alone would not promise.
    std::sort(keys.begin(), keys.end(), [descending](const Key &a, const Key &b) {
        if (a.number != b.number)
            return descending ? a.number > b.number : a.number < b.number;
        return a.rank < b.rank;
    });
    // m_rowNumbers runs parallel to m_rows when sorting by number and is empty otherwise. It keeps
    // the values the rows were placed by, because the store's own may have grown since and would
    // no longer be in order for mergeIn().
    m_rowNumbers.clear();
    for (std::size_t i = 0; i < count; ++i)
        m_rows[i] = keys[i].id;
    if (byNumber) {
        m_rowNumbers.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            m_rowNumbers[i] = keys[i].number;
    }
    // Room for the rows a run adds next: a vector that grows copies every
    // row at once (20 ms and more at a million), so that happens only after
    // a quarter more rows, not at the first batch.
    const std::size_t room = count + count / 4 + 4096;
    m_rows.reserve(room);
    if (byNumber)
        m_rowNumbers.reserve(room);
}

void ResultsModel::sort(int column, Qt::SortOrder order)
{
    // A column out of range is stored as -1, which means the order in which the words were found.
    m_sortColumn = column >= 0 && column < columnCount() ? column : -1;
    m_sortOrder = order;
    emit layoutAboutToBeChanged(QList<QPersistentModelIndex>(), VerticalSortHint);
    // Read after the signal, because a view's selection may create persistent indexes while
    // handling it. Their ids are noted before the sort, as row numbers mean nothing afterwards.
    const QModelIndexList before = persistentIndexList();
    std::vector<WordMap::Id> ids;
    ids.reserve(std::size_t(before.size()));
    for (const QModelIndex &index : before)
        ids.push_back(idAt(index.row()));
    sortRows();
    // A selection of many rows holds an index per row while rows move.
    std::vector<int> rowOf;
    WordMap::Id highest = 0;
    // One past the highest id wanted, which sizes the lookup table below. The kNoText marker is
    // left out so that it cannot set the size.
    for (WordMap::Id id : ids)
        highest = id == WordMap::kNoText ? highest : std::max(highest, id + 1);
    if (highest > 0) {
        rowOf.assign(highest, -1);
        for (std::size_t row = 0; row < m_rows.size(); ++row) {
            if (m_rows[row] < rowOf.size())
                rowOf[m_rows[row]] = int(row);
        }
    }
    QModelIndexList after;
    for (int i = 0; i < before.size(); ++i) {
        const WordMap::Id id = ids[std::size_t(i)];
        const int row = id < rowOf.size() ? rowOf[id] : -1;
        // A row that is not found gets an invalid index rather than being skipped: the two lists
        // must match entry by entry.
        after.append(row < 0 ? QModelIndex() : index(row, before.at(i).column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged(QList<QPersistentModelIndex>(), VerticalSortHint);
}

// Brings the table up to date without a reset, so selection and scroll position can survive. Shown
// rows keep their order even if their figures have changed; only a new sort or a rebuild moves
// them by the new values.
void ResultsModel::refresh()
{
    WordMap::Id count = 0;
    int total = 0;
    QStringList seeds = m_seeds;
    bool newRun = false;
    {
        std::lock_guard<std::mutex> lock(m_store.wordLock);
        // Ids belong to one run, so after a change of run the rows held here mean nothing and
        // everything is read again.
        newRun = m_store.runId() != m_run;
        count = m_store.words.idCount();
        total = m_store.words.size();
    }
    if (newRun) {
        rebuild();
        return;
    }
    std::vector<WordMap::Id> batch;
    collect(m_seen, count, batch);
    // Everything below m_seen has been shown, put in m_waiting or dropped, so no id is collected
    // twice.
    m_seen = std::max(m_seen, count);
    if (m_filter.minSources > 0 && !m_waiting.empty()) {
        // Sources only ever grow: a waiting word that has enough now joins.
        std::vector<WordMap::Id> still;
        inSlices(m_store, m_waiting.size(), [&](std::size_t i) {
            // Each waiting id goes to exactly one list, so a word that joins the batch also leaves
            // m_waiting and cannot become a second row.
            const WordMap::Id id = m_waiting[i];
            (passesSourceTest(id) ? batch : still).push_back(id);
        });
        m_waiting.swap(still);
    }
    const int before = int(m_rows.size());
    const int oldTotal = m_total;
    mergeIn(std::move(batch));
    m_total = total;
    // Cleared before dataChanged(), so that views asking for cells in reply get the current
    // figures and not the cached ones.
    m_cache.clear();
    if (!m_rows.empty())
        emit dataChanged(index(0, int(ResultColumn::SourceCount)),
                         index(int(m_rows.size()) - 1, int(ResultColumn::Score)));
    if (int(m_rows.size()) != before || total != oldTotal)
        emit countsChanged();
}

// Adds the batch, in any order, to rows already sorted: sort the new keys, find their places by
// binary search, append them, then shift rows to make room. The batch must hold no id already
// shown.
void ResultsModel::mergeIn(std::vector<WordMap::Id> batch)
{
    if (batch.empty())
        return;
    const std::size_t shown = m_rows.size();
    const std::size_t added = batch.size();
    const bool byNumber = sortedByNumber();
    // New lies within columnCount() only while m_isNew is set, so the test can be called below
    // without another check.
    const bool newColumn =
        m_sortColumn >= 0 && m_sortColumn < columnCount() && columnOf(m_sortColumn) == ResultColumn::New;

    std::vector<Key> keys(added);
    inSlices(m_store, added, [&](std::size_t i) { keys[i] = keyOf(batch[i]); });
    if (newColumn) {
        std::vector<QStringView> views(added);
        inSlices(m_store, added, [&](std::size_t i) { views[i] = m_store.words.viewOf(batch[i]); });
        for (std::size_t i = 0; i < added; ++i)
            keys[i].number = m_isNew(views[i]) ? 1 : 0;
    }
    // Where each new row goes among the shown ones, whose order stays.
    std::vector<std::size_t> places(added);
    {
        std::lock_guard<std::mutex> lock(m_store.wordLock);
        // The hold spans the sort and the search because both read texts through before(). Its
        // length depends mainly on the batch, as each new row takes only a few looks at the shown
        // ones.
        std::sort(keys.begin(), keys.end(), [this](const Key &a, const Key &b) { return before(a, b); });
        const WordMap &words = m_store.words;
        const auto shownKey = [&](std::size_t row) {
            Key key;
            key.id = m_rows[row];
            if (byNumber) {
                // The number the row was placed by, not the store's current one; otherwise the
                // shown rows might not be in order and the search would go astray.
                key.number = m_rowNumbers[row];
            } else {
                const ResultColumn column = columnOf(m_sortColumn);
                key.text = column == ResultColumn::Word   ? key.id
                           : column == ResultColumn::Root ? seedIdOf(words, key.id)
                                                          : words.parentIdOf(key.id);
            }
            return key;
        };
        // low is not reset between keys: they are sorted, so none belongs before the previous one,
        // and places never decreases. With shown numbers 10, 20, 30 and new ones 15 and 25, places
        // becomes 1, 2.
        std::size_t low = 0;
        for (std::size_t i = 0; i < added; ++i) {
            std::size_t high = shown;
            while (low < high) {
                const std::size_t mid = low + (high - low) / 2;
                if (before(keys[i], shownKey(mid)))
                    high = mid;
                else
                    low = mid + 1;
            }
            places[i] = low;
        }
    }

    // First the rows join at the end, then they move to their places: a
    // view handles one insertion at the end and one reordering cheaply,
    // where thousands of insertions in the middle would each cost it the
    // whole table.
    beginInsertRows(QModelIndex(), int(shown), int(shown + added) - 1);
    for (const Key &key : keys)
        m_rows.push_back(key.id);
    if (byNumber) {
        for (const Key &key : keys)
            m_rowNumbers.push_back(key.number);
    }
    endInsertRows();
    // places.front() is the smallest place, so if it is at the end, all of them are.
    if (places.front() >= shown)
        return; // all after the shown rows, already in order

    emit layoutAboutToBeChanged(QList<QPersistentModelIndex>(), VerticalSortHint);
    // Merged in place from the back: only the rows from the first place on
    // move, and no second copy of a million rows is made.
    std::size_t write = shown + added;
    std::size_t next = added; // new rows not placed yet, the last first
    // Take shown rows A B C and new rows x, y with places 1 and 2. From the back, C goes to 4, y
    // to 3 and B to 2, then the loop below puts x at 1, giving A x B y C. write stays ahead of row
    // by the new rows left, so no shown row is overwritten before it is read. New ids come from
    // keys because the appended tail is overwritten.
    for (std::size_t row = shown; row > places.front();) {
        --row;
        while (next > 0 && places[next - 1] > row) {
            --next;
            --write;
            m_rows[write] = keys[next].id;
            if (byNumber)
                m_rowNumbers[write] = keys[next].number;
        }
        --write;
        m_rows[write] = m_rows[row];
        if (byNumber)
            m_rowNumbers[write] = m_rowNumbers[row];
    }
    // The loop above stops at the first place, so the new rows that belong exactly there are still
    // left.
    while (next > 0) {
        --next;
        --write;
        m_rows[write] = keys[next].id;
        if (byNumber)
            m_rowNumbers[write] = keys[next].number;
    }
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    for (const QModelIndex &index : from) {
        const std::size_t row = std::size_t(index.row());
        // In the example above, B at row 1 has one place not above it and moves to 2; y, appended
        // at row 4, moves to 2 + 1 = 3.
        std::size_t moved = 0;
        if (row < shown) // a shown row moves down by the new rows placed before it
            moved = row + std::size_t(std::upper_bound(places.begin(), places.end(), row) - places.begin());
        else // a new row: its place plus the new rows before it
            moved = places[row - shown] + (row - shown);
        to.append(this->index(int(moved), index.column()));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged(QList<QPersistentModelIndex>(), VerticalSortHint);
}

WordMap::Id ResultsModel::idAt(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[std::size_t(row)] : WordMap::kNoText;
}

int ResultsModel::rowOfId(WordMap::Id id) const
{
    // Scans all rows, so the cost grows with the table. A word that the filter hides gives -1,
    // like one that does not exist.
    const auto at = std::find(m_rows.begin(), m_rows.end(), id);
    return at == m_rows.end() ? -1 : int(at - m_rows.begin());
}

QString ResultsModel::countsLine() const
{
    return QStringLiteral("显示 %1 / 共 %2 个关键词").arg(m_rows.size()).arg(m_total);
}

QString ResultsModel::rowsAsTsv(QList<int> rows) const
{
    // Rows come out in table order and once each, whatever order or repeats the caller passes.
    // Going upwards also suits cached(): each refill covers up to 95 rows after the one asked for.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QString text;
    const int columns = columnCount();
    for (int row : rows) {
        // Rows outside the table are left out without an empty line.
        if (row < 0 || row >= int(m_rows.size()))
            continue;
        const Cached &cell = cached(row);
        for (int c = 0; c < columns; ++c) {
            if (c > 0)
                text += QLatin1Char('\t');
            text += oneLine(cellText(cell, columnOf(c)));
        }
        text += QLatin1Char('\n');
    }
    return text;
}
