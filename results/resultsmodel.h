#pragma once

#include "resultcolumns.h"

#include <QAbstractTableModel>
#include <QRegularExpression>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

// The results table over the keyword store, without copying it: a row is a
// word's number in the store, and a cell is read from the store (under its
// lock, a screenful of rows at a time) when a view asks for it.
//
// Rows are the words that pass the filter, in the order of the sort column
// (or in the order they were found, with no sort column). refresh() takes in
// what a running harvest added since the last call: new words join in
// batches at their sorted place, and rows already shown keep their order
// (their figures do change), so a selection or scroll position stays where
// it is. A new run starts the table over. Sort again to order by the
// figures as they are now.
//
// Everything runs on the thread that owns the model; the store may be
// filled by other threads meanwhile.
class ResultsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // Whether a word is new, for the 新词 column; the column shows once a
    // test is set.
    using NewWordTest = std::function<bool(QStringView word)>;

    explicit ResultsModel(const KeywordStore &store, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // A column below 0 (or past the last) orders rows as they were found.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    void setNewWordTest(NewWordTest test);
    bool hasNewWordColumn() const { return bool(m_isNew); }
    const NewWordTest &newWordTest() const { return m_isNew; }

    // Shows the words that pass `filter`; false, and nothing changed, when
    // its regular expression is not valid.
    bool setFilter(const tResultsFilter &filter);
    const tResultsFilter &filter() const { return m_filter; }

    // Takes in what the store gained since the last call (see above).
    void refresh();

    int shownCount() const { return int(m_rows.size()); }
    int totalCount() const { return m_total; }
    // "显示 N / 共 M 个关键词"
    QString countsLine() const;
    // The seeds of the run shown, in key order.
    const QStringList &seeds() const { return m_seeds; }

    WordMap::Id idAt(int row) const;
    int rowOfId(WordMap::Id id) const; // -1 when not shown
    // The rows as shown, for exports (which copy it: the model moves on).
    const std::vector<WordMap::Id> &rowIds() const { return m_rows; }
    std::uint64_t runId() const { return m_run; }

    // The given rows, as the table shows them, one line each with the cells
    // separated by tabs (tabs and line breaks inside a cell become spaces).
    QString rowsAsTsv(QList<int> rows) const;

signals:
    // The counts line or the seed list changed.
    void countsChanged();
    void seedsChanged();

private:
    struct Cached
    {
        QString word;
        QString seed;
        QString parent;
        int layer = 0;
        tEvidence evidence;
        int isNew = -1; // not asked yet
    };
    // Sort keys: a number for the figure columns, a text's number for the
    // text columns; ties go by the word.
    struct Key
    {
        double number = 0;
        WordMap::Id text = WordMap::kNoText;
        WordMap::Id id = WordMap::kNoText;
        std::uint32_t rank = 0; // the word's place in key order
    };

    ResultColumn columnOf(int section) const { return ResultColumn(section); }
    bool sortedByNumber() const;
    // Under the store's lock.
    bool passesFixedTests(WordMap::Id id, const QStringView &seedText) const;
    bool passesSourceTest(WordMap::Id id) const;
    Key keyOf(WordMap::Id id) const;
    bool before(const Key &a, const Key &b) const;

    void rebuild();
    void collect(WordMap::Id from, WordMap::Id to, std::vector<WordMap::Id> &passing);
    void sortRows();
    void mergeIn(std::vector<WordMap::Id> batch);
    const Cached &cached(int row) const;
    QString cellText(const Cached &row, ResultColumn column) const;
    bool isNew(const Cached &row) const;
    void setTotals(int total, const QStringList &seeds);

    const KeywordStore &m_store;
    NewWordTest m_isNew;
    tResultsFilter m_filter;
    QRegularExpression m_regex;
    int m_sortColumn = int(ResultColumn::Score);
    Qt::SortOrder m_sortOrder = Qt::DescendingOrder;

    std::vector<WordMap::Id> m_rows;
    std::vector<double> m_rowNumbers;   // the sort figure of each row when it was placed
    std::vector<WordMap::Id> m_waiting; // pass every test but the number of sources, so far
    std::uint64_t m_run = ~std::uint64_t(0);
    WordMap::Id m_seen = 0; // numbers below it have been looked at
    int m_total = 0;
    QStringList m_seeds;

    mutable int m_cacheFirst = 0;
    mutable std::vector<Cached> m_cache;
};
