// The results window as the user meets it: the 结果 button, the table that
// follows a run against the fixture server, its filters, copy and export,
// the source chart, and the pace line beside the status line.
#include "zkg.h"
#include "zksoft.h"
#include "ui_zksoft.h"

#include "resultswindow.h"
#include "sourcechart.h"
#include "ui_resultswindow.h"

#include "suggestserver.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

namespace {

void clearSettings()
{
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7").clear();
}

QStringList shownWords(const ResultsModel &model)
{
    QStringList words;
    for (int row = 0; row < model.rowCount(); ++row)
        words << model.data(model.index(row, 0)).toString();
    return words;
}

// A store as a finished run leaves it: seeds 甲 and 乙, words with evidence.
void fillStore(zksoft &window)
{
    std::lock_guard<std::mutex> lock(window.store.wordLock);
    KeywordStore &store = window.store;
    store.reset({QStringLiteral("甲"), QStringLiteral("乙")});
    for (int i = 0; i < 40; ++i) {
        const QString seed = i % 2 ? QStringLiteral("乙") : QStringLiteral("甲");
        WordMap::Id id = WordMap::kNoText;
        store.insertFound(seed + QStringLiteral("词%1").arg(i, 2, 10, QLatin1Char('0')),
                          tWord{2 + i % 3, seed, seed, false}, &id);
        for (int s = 0; s <= i % 4; ++s)
            store.addEvidence(id, s, 1 + (i + s) % 7, s == 0);
    }
}

QJsonArray readCsv(const QString &path)
{
    QProcess reader;
    reader.start(QStringLiteral(LEXIFOLD_SYSTEM_PYTHON), {QStringLiteral(LEXIFOLD_TESTS_DIR "/e2e/read_csv.py"), path});
    reader.waitForFinished(30000);
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
}

} // namespace

class ResultsWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ZKG::instance()->productNumber = 7;
        QVERIFY(server.start({QStringLiteral("--latency-ms"), QStringLiteral("60")}));
    }

    void init()
    {
        clearSettings();
        QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
        server.writeHostSettings(stored);
        // The table on its own: with the history on it gains a 新词 column
        // (tst_historydialog).
        stored.setValue(QStringLiteral("history.enabled"), false);
        QVERIFY(server.control(QStringLiteral("mode=normal&count=2&foreign=1&rank=same")));
    }

    // 结果 sits just before 选项; the window it opens has no parent (the
    // main window's style sheet stays out of it) and comes back the same.
    void buttonBesideOptionsOpensTheWindow()
    {
        zksoft window;
        QCOMPARE(window.ui->btn_results->text(), QStringLiteral("结果"));
        QLayout *bar = window.ui->wg_config->layout();
        QCOMPARE(bar->indexOf(window.ui->btn_results) + 1, bar->indexOf(window.ui->btn_options));
        window.ui->btn_results->click();
        ResultsWindow *results = window.results();
        QVERIFY(results->isVisible());
        QVERIFY(!results->parent());
        QVERIFY(results->styleSheet().isEmpty());
        QCOMPARE(results->windowTitle(), QStringLiteral("结果"));
        window.ui->btn_results->click();
        QCOMPARE(window.results(), results);
        QCOMPARE(results->model()->columnCount(), 7);
    }

    // During a run the table takes in new words in batches, the chart shows
    // each source's share, and the selection and the word at the top of
    // the table stay where the user left them.
    void followsARunKeepingSelectionAndScroll()
    {
        QVERIFY(server.control(QStringLiteral("count=8&foreign=0&rank=rotate")));
        zksoft window;
        for (int i = 4; i < window.engines.size(); ++i)
            window.engines.at(i).checkBox->setChecked(false);
        window.ui->mm_ci->setPlainText(QStringLiteral("甲\n乙\n丙"));
        window.ui->edt_cinum->setText(QStringLiteral("100000"));
        window.ui->edt_shendu->setText(QStringLiteral("3"));
        window.ui->edt_thread->setText(QStringLiteral("4"));
        window.ui->btn_results->click();
        ResultsWindow *results = window.results();
        results->resize(900, 260); // a few rows a page
        ResultsModel *model = results->model();
        QTableView *table = results->ui->tbl_results;

        // In key order the next layers' words join above and below any row.
        table->sortByColumn(int(ResultColumn::Word), Qt::AscendingOrder);
        window.ui->btn_go->click();
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() > 60, 30000);
        // Keep an eye on a selected word and on the row at the top (the
        // table scrolls a row at a time: the scroll value is the top row).
        const auto rowOf = [&](const QString &word) {
            WordMap::Id id = WordMap::kNoText;
            {
                std::lock_guard<std::mutex> lock(window.store.wordLock);
                id = window.store.words.findId(word);
            }
            return id == WordMap::kNoText ? -1 : model->rowOfId(id);
        };
        const int selectedRow = 5;
        table->selectRow(selectedRow);
        const QString selected = model->data(model->index(selectedRow, 0)).toString();
        // 甲c at the top: the words 甲a and 甲b bring join above it.
        QScrollBar *scroll = table->verticalScrollBar();
        QTRY_VERIFY(rowOf(QStringLiteral("甲c")) >= 0);
        scroll->setValue(rowOf(QStringLiteral("甲c")));
        const int topRow = scroll->value();
        QCOMPARE(topRow, rowOf(QStringLiteral("甲c")));

        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(QStringLiteral("甲ba")) >= 0, 30000);
        QCOMPARE(resets.count(), 0);
        const QModelIndexList rows = table->selectionModel()->selectedRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(model->data(rows.first()).toString(), selected);
        QTRY_COMPARE(scroll->value(), rowOf(QStringLiteral("甲c")));
        QVERIFY(scroll->value() >= topRow + 16); // the 16 words of 甲a and 甲b joined above it
        QVERIFY(results->ui->lbl_counts->text().contains(
            QRegularExpression(QStringLiteral("^显示 \\d+ / 共 \\d+ 个关键词$"))));

        // The chart: a bar per ticked source, in its health colour, growing.
        QTRY_COMPARE(results->chart()->bars().size(), 4);
        int brought = 0;
        for (const tSourceBar &bar : results->chart()->bars())
            brought += bar.brought;
        QVERIFY(brought > 0);

        // Stopped and settled: every found word was brought by one source.
        window.ui->btn_go->click();
        QTRY_COMPARE_WITH_TIMEOUT(window.pool.activeThreadCount(), 0, 20000);
        results->follow();
        brought = 0;
        int also = 0;
        for (const tSourceBar &bar : results->chart()->bars()) {
            brought += bar.brought;
            also += bar.alsoSuggested;
        }
        QCOMPARE(brought, model->totalCount() - 3);
        QVERIFY(also > 0); // rotated lists: other sources named the same words
        QCOMPARE(model->countsLine(),
                 QStringLiteral("显示 %1 / 共 %1 个关键词").arg(model->totalCount()));
    }

    // Every ticked source's name stays whole on the chart's axis, also when
    // all 27 are ticked and the window is small: the chart scrolls instead
    // of cutting names to "...".
    void chartNamesStayWholeWithEverySource()
    {
        zksoft window;
        fillStore(window);
        {
            // Every source suggested one word: a bar each.
            std::lock_guard<std::mutex> lock(window.store.wordLock);
            WordMap::Id id = WordMap::kNoText;
            window.store.insertFound(QStringLiteral("甲全"), tWord{2, QStringLiteral("甲"), QStringLiteral("甲"), false}, &id);
            for (int s = 0; s < window.engines.size(); ++s)
                window.store.addEvidence(id, s, 1, s == 0);
        }
        window.ui->btn_results->click();
        ResultsWindow *results = window.results();
        results->resize(900, 500);
        QVERIFY(QTest::qWaitForWindowExposed(results));
        results->follow();
        QCOMPARE(results->chart()->bars().size(), window.engines.size());
        QTest::qWait(50); // the chart lays its labels out on the next pass
        QStringList labels;
        for (QGraphicsItem *item : results->chart()->scene()->items()) {
            if (auto *text = dynamic_cast<QGraphicsTextItem *>(item))
                labels << text->toPlainText();
        }
        for (const tSourceBar &bar : results->chart()->bars())
            QVERIFY2(labels.contains(bar.name), qPrintable(bar.name + " not among " + labels.join('|')));
    }

    // Requests per second, failures and new words of the last minute,
    // beside the status line, from the first run on.
    void paceBesideTheStatusLine()
    {
        zksoft window;
        for (int i = 2; i < window.engines.size(); ++i)
            window.engines.at(i).checkBox->setChecked(false);
        window.ui->mm_ci->setPlainText(QStringLiteral("甲"));
        window.ui->edt_shendu->setText(QStringLiteral("2"));
        QCOMPARE(window.ui->lbl_pace->text(), QString());
        window.ui->btn_go->click();
        const QRegularExpression pace(
            QStringLiteral("^  每秒请求：(\\d+\\.\\d)  近一分钟失败：0  新词：(\\d+)$"));
        QTRY_VERIFY_WITH_TIMEOUT(pace.match(window.ui->lbl_pace->text()).hasMatch()
                                     && pace.match(window.ui->lbl_pace->text()).captured(2).toInt() > 0,
                                 20000);
        QLayout *foot = window.ui->wg_foot->layout();
        QCOMPARE(foot->indexOf(window.ui->lbl_pace), foot->indexOf(window.ui->lbl_state) + 1);
    }

    void filtersFromTheControls()
    {
        zksoft window;
        fillStore(window);
        window.ui->btn_results->click();
        ResultsWindow *results = window.results();
        ResultsModel *model = results->model();
        QCOMPARE(model->rowCount(), 42);

        // The seed selector lists the run's seeds after "全部原词".
        QComboBox *seeds = results->ui->cmb_seed;
        QCOMPARE(seeds->count(), 3);
        QCOMPARE(seeds->itemText(0), QStringLiteral("全部原词"));
        seeds->setCurrentIndex(seeds->findText(QStringLiteral("乙")));
        QCOMPARE(model->rowCount(), 21);
        QCOMPARE(results->ui->lbl_counts->text(), QStringLiteral("显示 21 / 共 42 个关键词"));

        results->ui->spn_minSources->setValue(3);
        QTRY_COMPARE(model->rowCount(), 10); // i odd, i % 4 >= 2
        results->ui->spn_layerTo->setValue(2);
        QTRY_COMPARE(model->rowCount(), 4); // and i % 3 == 0: 3, 15, 27, 39
        results->ui->spn_layerTo->setValue(results->ui->spn_layerTo->maximum());
        results->ui->spn_minSources->setValue(0);
        seeds->setCurrentIndex(0);
        QTRY_COMPARE(model->rowCount(), 42);

        results->ui->edt_filter->setText(QStringLiteral("词1"));
        QTRY_COMPARE(model->rowCount(), 10);
        results->ui->chk_regex->setChecked(true);
        results->ui->edt_filter->setText(QStringLiteral("词[0-9]5$"));
        QTRY_COMPARE(model->rowCount(), 4);
        results->ui->edt_filter->setText(QStringLiteral("词(["));
        QTRY_VERIFY(results->ui->lbl_counts->text().endsWith(QStringLiteral("正则表达式无效，筛选未改变")));
        QCOMPARE(model->rowCount(), 4);
    }

    void headerClickSorts()
    {
        zksoft window;
        fillStore(window);
        window.ui->btn_results->click();
        ResultsWindow *results = window.results();
        QHeaderView *header = results->ui->tbl_results->horizontalHeader();
        const int x = header->sectionViewportPosition(int(ResultColumn::Word)) + 5;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
        QCOMPARE(results->model()->sortColumn(), int(ResultColumn::Word));
        QStringList words = shownWords(*results->model());
        QStringList sorted = words;
        std::sort(sorted.begin(), sorted.end());
        if (results->model()->sortOrder() == Qt::DescendingOrder)
            std::reverse(sorted.begin(), sorted.end());
        QCOMPARE(words, sorted);
    }

    void copiesSelectedRowsAsTsv()
    {
        zksoft window;
        fillStore(window);
        window.ui->btn_results->click();
        ResultsWindow *results = window.results();
        QTableView *table = results->ui->tbl_results;
        table->selectionModel()->select(results->model()->index(3, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        table->selectionModel()->select(results->model()->index(1, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QApplication::clipboard()->clear();
        results->ui->btn_copy->click();
        const QStringList lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const QStringList cells = lines.at(i).split('\t');
            QCOMPARE(cells.size(), 7);
            QCOMPARE(cells.at(0), results->model()->data(results->model()->index(i == 0 ? 1 : 3, 0)).toString());
        }
    }

    // The export button asks for a path and writes what the table shows,
    // through the main window's export step (logged like the others).
    void exportsTheViewThroughTheSaveHook()
    {
        zksoft window;
        fillStore(window);
        window.ui->btn_results->click();
        ResultsWindow *results = window.results();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("结果.csv"));
        QString caption;
        results->askSavePath = [&](const QString &title, const QString &suggested,
                                   const std::function<void(const QString &)> &chosen) {
            caption = title;
            QVERIFY(suggested.endsWith(QStringLiteral("结果.xlsx")));
            chosen(path);
        };
        results->ui->cmb_seed->setCurrentIndex(results->ui->cmb_seed->findText(QStringLiteral("甲")));
        results->ui->btn_export->click();
        QCOMPARE(caption, QStringLiteral("导出结果"));
        QTRY_VERIFY(window.ui->mm_log->toPlainText().contains(QStringLiteral("导出结果：") + path));
        const QJsonArray records = readCsv(path);
        QCOMPARE(records.size(), 22);
        const QStringList shown = shownWords(*results->model());
        for (int i = 0; i < shown.size(); ++i)
            QCOMPARE(records.at(i + 1).toArray().at(0).toString(), shown.at(i));

        // An empty table writes nothing and says so.
        results->ui->edt_filter->setText(QStringLiteral("没有这个词"));
        QTRY_COMPARE(results->model()->rowCount(), 0);
        const QString other = dir.filePath(QStringLiteral("empty.csv"));
        results->exportTo(other);
        QVERIFY(!QFile::exists(other));
        QVERIFY(results->ui->lbl_counts->text().endsWith(QStringLiteral("没有关键词可导出")));
    }

    // The history's "is this word new?" shows as a column once it is set.
    void newWordColumnWhenTheTestIsSet()
    {
        zksoft window;
        fillStore(window);
        window.ui->btn_results->click();
        ResultsModel *model = window.results()->model();
        QCOMPARE(model->columnCount(), 7);
        window.setNewWordTest([](QStringView word) { return word.endsWith(u"7"); });
        QCOMPARE(model->columnCount(), 8);
        QCOMPARE(model->headerData(7, Qt::Horizontal).toString(), QStringLiteral("新词"));
        int fresh = 0;
        for (int row = 0; row < model->rowCount(); ++row)
            fresh += model->data(model->index(row, 7)).toString() == QStringLiteral("是") ? 1 : 0;
        QCOMPARE(fresh, 4);
    }

private:
    SuggestServer server;
};

QTEST_MAIN(ResultsWindowTest)
#include "tst_resultswindow.moc"
