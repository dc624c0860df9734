// The results table's model over a keyword store: columns, sorting,
// filtering, the counts line, and a store that grows while the table is
// shown (new rows join at their places, the selection stays on its words).
#include "resultsmodel.h"

#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QtTest>

#include <mutex>

namespace {

// One reply's evidence for a word. Here source runs from 0 to 2, one number for each of the three
// names set in fill(), and position counts from 1, so a lower position is a better one.
struct Said
{
    int source;
    int position;
};

// Adds a found word with the replies that carried it, as merges do.
void addWord(KeywordStore &store, const QString &word, int layer, const QString &parent,
             const QString &root, const QVector<Said> &said)
{
    std::lock_guard<std::mutex> lock(store.wordLock);
    WordMap::Id id = WordMap::kNoText;
    // A failed QVERIFY returns from this helper alone, so no evidence is added under an id that
    // was never set, while the test that called it runs on with its failure recorded.
    QVERIFY(store.insertFound(word, tWord{layer, parent, root, false}, &id));
    // The last argument is true for the first reply alone, the one that comes with the insert.
    // Later replies for the same word pass false, as addEvidence() below does.
    for (int i = 0; i < said.size(); ++i)
        store.addEvidence(id, said[i].source, said[i].position, i == 0);
}

// Adds one reply to a word already in the store, which is how a test changes the figures of a row
// on show. The word must exist, since the id found is used as it is.
void addEvidence(KeywordStore &store, const QString &word, int source, int position)
{
    std::lock_guard<std::mutex> lock(store.wordLock);
    store.addEvidence(store.words.findId(word), source, position, false);
}

// Seeds 车 and 管 (管 comes first in key order: U+7BA1 before U+8F66).
//   word     layer parent root  sources (position)
//   车a       2     车     车     0(1) 1(1) 2(2)
//   车b       2     车     车     0(2) 1(1)
//   管Xa      2     管     管     2(1)
//   车ab      3     车a    车     1(3)
//   管xb      3     管Xa   管     (none: stored by hand)
void fill(KeywordStore &store)
{
    {
        // The lock has its own block because addWord() takes the same mutex; still holding it at
        // the first call below would deadlock.
        std::lock_guard<std::mutex> lock(store.wordLock);
        // The seeds go in as 车, 管, which is not key order. That lets the "as found" row in
        // sorting_data() tell store order from a sort by word.
        store.reset({QStringLiteral("车"), QStringLiteral("管")});
        store.sourceNames = QStringList{QStringLiteral("百度"), QStringLiteral("必应"), QStringLiteral("淘宝")};
    }
    addWord(store, QStringLiteral("车a"), 2, QStringLiteral("车"), QStringLiteral("车"), {{0, 1}, {1, 1}, {2, 2}});
    addWord(store, QStringLiteral("车b"), 2, QStringLiteral("车"), QStringLiteral("车"), {{0, 2}, {1, 1}});
    addWord(store, QStringLiteral("管Xa"), 2, QStringLiteral("管"), QStringLiteral("管"), {{2, 1}});
    addWord(store, QStringLiteral("车ab"), 3, QStringLiteral("车a"), QStringLiteral("车"), {{1, 3}});
    addWord(store, QStringLiteral("管xb"), 3, QStringLiteral("管Xa"), QStringLiteral("管"), {});
}

// Reads one column from top to bottom, so a whole row order can be compared as a list. Tests with
// a local variable named column have to call it as ::column.
QStringList column(const ResultsModel &model, ResultColumn which = ResultColumn::Word)
{
    QStringList cells;
    for (int row = 0; row < model.rowCount(); ++row)
        cells << model.data(model.index(row, int(which))).toString();
    return cells;
}

QStringList words(const QString &joined)
{
    // Splitting an empty string would give a list of one empty string, not an empty list, and the
    // filter row that expects no words would then compare against one cell.
    return joined.isEmpty() ? QStringList() : joined.split(QLatin1Char(' '));
}

} // namespace

Q_DECLARE_METATYPE(ResultColumn)

class TestResultsModel : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test. A slot ending in _data fills a table first, and
    // the slot it is named after then runs once for each row. The tests build their own store and
    // model, so none depends on what another left behind.
    void cellsOfEveryColumn();
    void sorting_data();
    void sorting();
    void filtering_data();
    void filtering();
    void invalidExpressionChangesNothing();
    void countsLine();
    void growthKeepsSelectionAndPlaces_data();
    void growthKeepsSelectionAndPlaces();
    void wordsJoinOnceTheyHaveEnoughSources();
    void newRunStartsOver();
    void newWordColumn();
    void sortKeepsTheSelection();
    void selectedRowsAsTsv();
};

void TestResultsModel::cellsOfEveryColumn()
{
    KeywordStore store;
    fill(store);
    ResultsModel model(store);
    model.refresh();
    QCOMPARE(model.columnCount(), 7);
    QStringList titles;
    for (int c = 0; c < model.columnCount(); ++c)
        titles << model.headerData(c, Qt::Horizontal).toString();
    QCOMPARE(titles, words(QStringLiteral("关键词 原词 上级 层 来源数 最高排名 得分")));

    // Sorted by score, highest first, as the window opens.
    QCOMPARE(model.sortColumn(), int(ResultColumn::Score));
    QCOMPARE(model.sortOrder(), Qt::DescendingOrder);
    const int row = column(model).indexOf(QStringLiteral("车a"));
    QCOMPARE(row, 0);
    QStringList cells;
    for (int c = 0; c < model.columnCount(); ++c)
        cells << model.data(model.index(row, c)).toString();
    // 车a was seen at positions 1, 1 and 2 by three sources, so its best position is 1. Each source
    // adds 1 / (60 + position) to the score: 1/61 + 1/61 + 1/62 is about 0.0489.
    QCOMPARE(cells, QStringList({"车a", "车", "车", "2", "3", "1",
                                 QString::number(1.0 / 61 + 1.0 / 61 + 1.0 / 62, 'f', 4)}));
    // A seed is its own 原词; nothing suggested it, so it has no position.
    const int seed = column(model).indexOf(QStringLiteral("管"));
    QCOMPARE(model.data(model.index(seed, int(ResultColumn::Root))).toString(), QStringLiteral("管"));
    QCOMPARE(model.data(model.index(seed, int(ResultColumn::Parent))).toString(), QString());
    QCOMPARE(model.data(model.index(seed, int(ResultColumn::BestPosition))).toString(), QString());
    QCOMPARE(model.data(model.index(seed, int(ResultColumn::Score))).toString(), QStringLiteral("0.0000"));
    // The mask keeps just the right-align bit, so the check holds whatever vertical alignment is
    // combined with it.
    QCOMPARE(model.data(model.index(0, int(ResultColumn::Score)), Qt::TextAlignmentRole).toInt()
                 & Qt::AlignRight,
             int(Qt::AlignRight));
}

void TestResultsModel::sorting_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<QString>("expected");
    const int up = Qt::AscendingOrder, down = Qt::DescendingOrder;
    // Ties go by the word, in key order, whichever way the column runs.
    QTest::newRow("word") << int(ResultColumn::Word) << up << "管 管Xa 管xb 车 车a 车ab 车b";
    QTest::newRow("word, down") << int(ResultColumn::Word) << down << "车b 车ab 车a 车 管xb 管Xa 管";
    QTest::newRow("seed") << int(ResultColumn::Root) << up << "管 管Xa 管xb 车 车a 车ab 车b";
    // Descending turns the two seed groups round but not the words inside them: 车a still comes
    // before 车ab and 车b.
    QTest::newRow("seed, down") << int(ResultColumn::Root) << down << "车 车a 车ab 车b 管 管Xa 管xb";
    // The seeds have an empty parent and so come first. The others follow their parent's key
    // order: 管, 管Xa, 车, then 车a.
    QTest::newRow("parent") << int(ResultColumn::Parent) << up << "管 车 管Xa 管xb 车a 车b 车ab";
    QTest::newRow("layer") << int(ResultColumn::Layer) << up << "管 车 管Xa 车a 车b 管xb 车ab";
    QTest::newRow("layer, down") << int(ResultColumn::Layer) << down << "管xb 车ab 管Xa 车a 车b 管 车";
    QTest::newRow("sources, down") << int(ResultColumn::SourceCount) << down << "车a 车b 管Xa 车ab 管 管xb 车";
    // Never suggested goes after every position.
    QTest::newRow("best position") << int(ResultColumn::BestPosition) << up << "管Xa 车a 车b 车ab 管 管xb 车";
    // From the bottom: three words at zero, 车ab with 1/63, 管Xa with 1/61, 车b with 1/62 + 1/61, and
    // 车a with three sources.
    QTest::newRow("score") << int(ResultColumn::Score) << up << "管 管xb 车 车ab 管Xa 车b 车a";
    QTest::newRow("score, down") << int(ResultColumn::Score) << down << "车a 车b 管Xa 车ab 管 管xb 车";
    // Column -1 means no sort column: the seeds as given to reset(), then the words in the order
    // fill() added them.
    QTest::newRow("as found") << -1 << up << "车 管 车a 车b 管Xa 车ab 管xb";
}

void TestResultsModel::sorting()
{
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(QString, expected);
    KeywordStore store;
    fill(store);
    ResultsModel model(store);
    model.refresh();
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    model.sort(column, Qt::SortOrder(order));
    // Exactly one layoutChanged is expected for every row of the table, even "score, down", which
    // asks for the order the model already starts with.
    QCOMPARE(layout.count(), 1);
    QCOMPARE(::column(model), words(expected));
}

void TestResultsModel::filtering_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("regex");
    QTest::addColumn<QString>("seed"); // "-" for every seed
    QTest::addColumn<int>("minSources");
    QTest::addColumn<int>("minLayer");
    QTest::addColumn<int>("maxLayer");
    QTest::addColumn<QString>("expected"); // in key order
    const int any = std::numeric_limits<int>::max();
    QTest::newRow("everything") << "" << false << "-" << 0 << 0 << any << "管 管Xa 管xb 车 车a 车ab 车b";
    // Plain text ignores case, while an expression heeds it unless it says (?i). That is why ^管x
    // below finds 管xb but not 管Xa.
    QTest::newRow("contains, any case") << "xa" << false << "-" << 0 << 0 << any << "管Xa";
    QTest::newRow("contains b") << "b" << false << "-" << 0 << 0 << any << "管xb 车ab 车b";
    QTest::newRow("expression as written") << "^管x" << true << "-" << 0 << 0 << any << "管xb";
    QTest::newRow("expression, any case") << "(?i)^管x" << true << "-" << 0 << 0 << any << "管Xa 管xb";
    // The seed is matched against a word's root, not its parent: 管xb was suggested by 管Xa and
    // still belongs to 管.
    QTest::newRow("one seed: it and its words") << "" << false << "管" << 0 << 0 << any << "管 管Xa 管xb";
    QTest::newRow("at least two sources") << "" << false << "-" << 2 << 0 << any << "车a 车b";
    // Both layer limits are inclusive, and the seeds lie below layer 2.
    QTest::newRow("layers 2 to 2") << "" << false << "-" << 0 << 2 << 2 << "管Xa 车a 车b";
    QTest::newRow("from layer 3") << "" << false << "-" << 0 << 3 << any << "管xb 车ab";
    // Every condition must hold at once. 管Xa has the letter, a source and a fitting layer but the
    // wrong seed; 车b has the right seed but no "a"; 车 itself has no source.
    QTest::newRow("all together") << "a" << false << "车" << 1 << 2 << 3 << "车a 车ab";
    QTest::newRow("nothing") << "zzz" << false << "-" << 0 << 0 << any << "";
}

void TestResultsModel::filtering()
{
    QFETCH(QString, text);
    QFETCH(bool, regex);
    QFETCH(QString, seed);
    QFETCH(int, minSources);
    QFETCH(int, minLayer);
    QFETCH(int, maxLayer);
    QFETCH(QString, expected);
    KeywordStore store;
    fill(store);
    ResultsModel model(store);
    // Sorting comes before the first refresh, while the model has no rows yet. The choice is kept
    // and applied to the rows that refresh() brings in.
    model.sort(int(ResultColumn::Word), Qt::AscendingOrder);
    model.refresh();
    tResultsFilter filter;
    filter.text = text;
    filter.regex = regex;
    filter.oneSeed = seed != QLatin1String("-");
    filter.seed = filter.oneSeed ? seed : QString();
    filter.minSources = minSources;
    filter.minLayer = minLayer;
    filter.maxLayer = maxLayer;
    QVERIFY(model.setFilter(filter));
    QCOMPARE(column(model), words(expected));
    QCOMPARE(model.shownCount(), words(expected).size());
    // The total is two seeds and five found words, whatever the filter hides.
    QCOMPARE(model.totalCount(), 7);
}

void TestResultsModel::invalidExpressionChangesNothing()
{
    KeywordStore store;
    fill(store);
    ResultsModel model(store);
    model.refresh();
    tResultsFilter filter;
    filter.text = QStringLiteral("车");
    QVERIFY(model.setFilter(filter));
    // The unclosed group makes this an invalid expression. setFilter() must then return false and
    // leave both the rows and the stored filter as they were: the four words containing 车 stay on
    // show.
    filter.text = QStringLiteral("(车");
    filter.regex = true;
    QVERIFY(!model.setFilter(filter));
    QCOMPARE(model.shownCount(), 4);
    QCOMPARE(model.filter().text, QStringLiteral("车"));
}

void TestResultsModel::countsLine()
{
    KeywordStore store;
    ResultsModel model(store);
    model.refresh();
    QCOMPARE(model.countsLine(), QStringLiteral("显示 0 / 共 0 个关键词"));
    fill(store);
    QSignalSpy counts(&model, &ResultsModel::countsChanged);
    model.refresh();
    QCOMPARE(model.countsLine(), QStringLiteral("显示 7 / 共 7 个关键词"));
    QVERIFY(counts.count() >= 1);
    tResultsFilter filter;
    // One source is enough to drop both seeds and 管xb, leaving 车a, 车b, 管Xa and 车ab.
    filter.minSources = 1;
    QVERIFY(model.setFilter(filter));
    QCOMPARE(model.countsLine(), QStringLiteral("显示 4 / 共 7 个关键词"));
    // Words the filter keeps out still count in the total.
    addWord(store, QStringLiteral("管z"), 2, QStringLiteral("管"), QStringLiteral("管"), {});
    model.refresh();
    QCOMPARE(model.countsLine(), QStringLiteral("显示 4 / 共 8 个关键词"));
}

void TestResultsModel::growthKeepsSelectionAndPlaces_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::newRow("score, down") << int(ResultColumn::Score) << int(Qt::DescendingOrder);
    QTest::newRow("word") << int(ResultColumn::Word) << int(Qt::AscendingOrder);
    QTest::newRow("parent, down") << int(ResultColumn::Parent) << int(Qt::DescendingOrder);
    QTest::newRow("as found") << -1 << int(Qt::AscendingOrder);
}

// A run goes on while the table is shown: new words join at their sorted
// places in one batch, the rows shown keep their order even when their
// figures change, and the selection stays on the same words.
void TestResultsModel::growthKeepsSelectionAndPlaces()
{
    QFETCH(int, column);
    QFETCH(int, order);
    KeywordStore store;
    fill(store);
    ResultsModel model(store);
    model.sort(column, Qt::SortOrder(order));
    model.refresh();
    const QStringList before = ::column(model);

    // A selection model drops its selection when its model is reset, so the selection can survive
    // growth only if refresh() inserts rows instead. The check on modelReset below guards this.
    QItemSelectionModel selection(&model);
    const int selectedRow = before.indexOf(QStringLiteral("车b"));
    const int currentRow = before.indexOf(QStringLiteral("管Xa"));
    selection.select(model.index(selectedRow, 0),
                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate moves the current index without touching the selection, so the two sit on different
    // words and are checked separately. Column 2 shows that the column is kept as well as the row.
    selection.setCurrentIndex(model.index(currentRow, 2), QItemSelectionModel::NoUpdate);

    // New words sort before, between and after the rows shown; a shown word
    // gains a source that would move it, were the table sorted again.
    addWord(store, QStringLiteral("车0"), 2, QStringLiteral("车"), QStringLiteral("车"), {{0, 1}, {1, 1}, {2, 1}});
    addWord(store, QStringLiteral("车c"), 2, QStringLiteral("车"), QStringLiteral("车"), {{2, 3}});
    addWord(store, QStringLiteral("管zz"), 4, QStringLiteral("管xb"), QStringLiteral("管"), {});
    // Lifts 管xb from zero to 1/61, which would carry it past 车ab in a new sort. Its row must stay
    // where it is.
    addEvidence(store, QStringLiteral("管xb"), 0, 1);

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.refresh();
    QCOMPARE(reset.count(), 0);
    // The three new rows are not neighbours, yet they must be announced by a single rowsInserted.
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model.rowCount(), 10);

    // The shown rows keep their order; each new word sits where the sort
    // puts it among them.
    const QStringList after = ::column(model);
    QStringList old = after;
    for (const QString &word : {QStringLiteral("车0"), QStringLiteral("车c"), QStringLiteral("管zz")})
        old.removeOne(word);
    QCOMPARE(old, before);
    // A second model over the same store sorts everything from nothing and serves as the reference
    // for where the new words belong.
    ResultsModel resorted(store);
    resorted.sort(column, Qt::SortOrder(order));
    resorted.refresh();
    QStringList fresh = ::column(resorted);
    // Only 管xb may stand elsewhere in a fresh sort: its figures changed.
    const auto withoutMoved = [](QStringList list) {
        list.removeOne(QStringLiteral("管xb"));
        return list;
    };
    // Of the orders tested, score alone depends on the evidence added to 管xb. Word, parent and
    // found order are untouched by it, so there the grown table must equal the fresh one in full.
    if (column == int(ResultColumn::Score))
        QCOMPARE(withoutMoved(after), withoutMoved(fresh));
    else
        QCOMPARE(after, fresh);

    // The selection and the current index follow their words.
    const QModelIndexList selected = selection.selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(model.data(selected.first()).toString(), QStringLiteral("车b"));
    QCOMPARE(model.data(model.index(selection.currentIndex().row(), 0)).toString(), QStringLiteral("管Xa"));
    QCOMPARE(selection.currentIndex().column(), 2);
    // The shown rows show their fresh figures.
    const int moved = after.indexOf(QStringLiteral("管xb"));
    QCOMPARE(model.data(model.index(moved, int(ResultColumn::SourceCount))).toString(), QStringLiteral("1"));
}

void TestResultsModel::wordsJoinOnceTheyHaveEnoughSources()
{
    KeywordStore store;
    fill(store);
    ResultsModel model(store);
    model.refresh();
    tResultsFilter filter;
    filter.minSources = 2;
    QVERIFY(model.setFilter(filter));
    QCOMPARE(model.shownCount(), 2);
    // 管Xa had source 2 and now has source 0 too, which lifts it over the limit of two. Its score,
    // 1/61 + 1/64, stays just below 车b's 1/61 + 1/62, so it joins at the end.
    addEvidence(store, QStringLiteral("管Xa"), 0, 4);
    addEvidence(store, QStringLiteral("车ab"), 1, 1); // the same source again: still one
    model.refresh();
    QCOMPARE(column(model), QStringList({"车a", "车b", "管Xa"}));
}

void TestResultsModel::newRunStartsOver()
{
    KeywordStore store;
    fill(store);
    ResultsModel model(store);
    model.refresh();
    // The seeds are listed in key order, not in the order reset() was given them.
    QCOMPARE(model.seeds(), QStringList({"管", "车"}));
    QSignalSpy seeds(&model, &ResultsModel::seedsChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    {
        std::lock_guard<std::mutex> lock(store.wordLock);
        store.reset({QStringLiteral("钢")});
    }
    model.refresh();
    // A store that was reset shares no rows with the table, so here refresh() must emit one
    // modelReset instead of inserting rows, and announce the new seeds once.
    QCOMPARE(reset.count(), 1);
    QCOMPARE(seeds.count(), 1);
    QCOMPARE(model.seeds(), QStringList({"钢"}));
    QCOMPARE(column(model), QStringList({"钢"}));
    QCOMPARE(model.countsLine(), QStringLiteral("显示 1 / 共 1 个关键词"));
}

void TestResultsModel::newWordColumn()
{
    KeywordStore store;
    fill(store);
    ResultsModel model(store);
    model.sort(int(ResultColumn::Word), Qt::AscendingOrder);
    model.refresh();
    QSignalSpy inserted(&model, &QAbstractItemModel::columnsInserted);
    // Setting a test adds an eighth column, filled by calling the test on the words; setting a
    // null one below takes the column away again.
    model.setNewWordTest([](QStringView word) { return word.startsWith(u"管"); });
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model.columnCount(), 8);
    QCOMPARE(model.headerData(7, Qt::Horizontal).toString(), QStringLiteral("新词"));
    QCOMPARE(column(model, ResultColumn::New), words(QStringLiteral("是 是 是 否 否 否 否")));
    model.sort(int(ResultColumn::New), Qt::AscendingOrder);
    // Ascending puts 否 before 是, and words with the same answer go in key order.
    QCOMPARE(column(model), words(QStringLiteral("车 车a 车ab 车b 管 管Xa 管xb")));
    model.setNewWordTest(nullptr);
    QCOMPARE(model.columnCount(), 7);
}

void TestResultsModel::sortKeepsTheSelection()
{
    KeywordStore store;
    fill(store);
    ResultsModel model(store);
    model.refresh();
    QItemSelectionModel selection(&model);
    for (const QString &word : {QStringLiteral("车ab"), QStringLiteral("管")}) {
        // The row is looked up by word because it depends on the current sort, here score from the
        // highest: 车ab is in row 3 and 管 in row 4.
        const int row = column(model).indexOf(word);
        selection.select(model.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    model.sort(int(ResultColumn::Word), Qt::DescendingOrder);
    QStringList selected;
    for (const QModelIndex &index : selection.selectedRows())
        selected << model.data(index).toString();
    // selectedRows() promises no particular order, so the words are sorted before the comparison.
    // 管 comes before 车ab by code point.
    selected.sort();
    QCOMPARE(selected, QStringList({"管", "车ab"}));
}

void TestResultsModel::selectedRowsAsTsv()
{
    KeywordStore store;
    fill(store);
    // A word with a tab inside would split into two cells when pasted, so the export has to turn
    // that tab into a space.
    addWord(store, QStringLiteral("tab\there"), 2, QStringLiteral("车"), QStringLiteral("车"), {});
    ResultsModel model(store);
    model.sort(int(ResultColumn::Word), Qt::AscendingOrder);
    model.refresh();
    const int tab = column(model).indexOf(QStringLiteral("tab\there"));
    const int car = column(model).indexOf(QStringLiteral("车a"));
    // The rows are passed out of order and with 车a twice. The text must follow the table's order,
    // with "tab here" first, and hold each row once. A missing best position leaves an empty
    // field, seen as two tabs in a row, so the later columns stay aligned.
    QCOMPARE(model.rowsAsTsv({car, tab, car}),
             QStringLiteral("tab here\t车\t车\t2\t0\t\t0.0000\n"
                            "车a\t车\t车\t2\t3\t1\t%1\n")
                 .arg(QString::number(1.0 / 61 + 1.0 / 61 + 1.0 / 62, 'f', 4)));
}

// The models and the selection model belong to Qt Core, so a core application without a display is
// enough.
QTEST_GUILESS_MAIN(TestResultsModel)
#include "tst_resultsmodel.moc"
