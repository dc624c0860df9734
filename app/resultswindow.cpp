/*
 * Shows keywords in a filtered table that follows a run, beside a chart of its sources. While the
 * window is visible a timer calls follow(), which refreshes the model, holds the scroll position
 * and redraws the chart and the counts line. The filter controls lead to applyFilter(), which
 * hands the model one complete filter. Export passes from exportView() through askSavePath to
 * exportTo() by callback, so the window keeps working while the path is chosen. Filtering and
 * exporting share m_problem, which showCounts() adds to the counts.
 */
#include "resultswindow.h"

#include "ui_resultswindow.h"

#include "sourcebars.h"
#include "sourcechart.h"
#include "viewexport.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTimer>

#include <limits>

namespace {

// How often a visible window takes in new words; each round also rebuilds the chart.
constexpr int kFollowMs = 1000;
// Typing in the filter box waits this long, so a million words are not
// filtered at every key.
constexpr int kFilterDelayMs = 300;
const QString kCaption = QStringLiteral("导出结果");

// Name filters of the save dialog and the suffix each one adds.
const QList<QPair<QString, QString>> &exportFilters()
{
    // The first entry is the dialog's starting filter and gives its first default suffix, so the
    // order matters.
    static const QList<QPair<QString, QString>> filters{
        {QStringLiteral("表格，每行一个词 (*.xlsx)"), QStringLiteral("xlsx")},
        {QStringLiteral("CSV (*.csv)"), QStringLiteral("csv")},
        {QStringLiteral("JSON Lines (*.jsonl)"), QStringLiteral("jsonl")},
        {QStringLiteral("文本，每行一个词 (*.txt)"), QStringLiteral("txt")}};
    return filters;
}

} // namespace

ResultsWindow::ResultsWindow(const KeywordStore &store, const SourceHealth &health, QWidget *parent)
    : QWidget(parent, Qt::Window), m_store(store), m_health(health)
{
    ui = new Ui::ResultsWindowClass;
    ui->setupUi(this);

    m_model = new ResultsModel(store, this);
    QTableView *table = ui->tbl_results;
    table->setModel(m_model);
    // Row numbers would only repeat the counts line; a fixed row height
    // keeps a million rows cheap for the view.
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    table->horizontalHeader()->setStretchLastSection(true);
    // Enabling sorting sorts at once by the header's indicator. Setting the indicator first makes
    // that the model's own column and order.
    table->horizontalHeader()->setSortIndicator(m_model->sortColumn(), m_model->sortOrder());
    table->setSortingEnabled(true);
    table->setColumnWidth(int(ResultColumn::Word), 180);
    table->setColumnWidth(int(ResultColumn::Root), 100);
    table->setColumnWidth(int(ResultColumn::Parent), 140);
    // Relies on the columns from Layer on being the narrow ones; the last is stretched to the edge
    // whatever its width here.
    for (int column = int(ResultColumn::Layer); column < m_model->columnCount(); ++column)
        table->setColumnWidth(column, 70);

    // 27 readable source names need more height than a small window has:
    // the chart scrolls rather than shrinks.
    auto *chartScroll = new QScrollArea(ui->wg_chart);
    chartScroll->setWidgetResizable(true);
    chartScroll->setFrameShape(QFrame::NoFrame);
    chartScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chart = new SourceChart(chartScroll);
    chartScroll->setWidget(m_chart);
    ui->lay_chart->addWidget(chartScroll);
    ui->splitter->setStretchFactor(0, 3);
    ui->splitter->setStretchFactor(1, 2);
    ui->splitter->setSizes({740, 420});

    m_followTimer = new QTimer(this);
    m_followTimer->setInterval(kFollowMs);
    connect(m_followTimer, &QTimer::timeout, this, &ResultsWindow::follow);
    m_filterDelay = new QTimer(this);
    m_filterDelay->setSingleShot(true);
    m_filterDelay->setInterval(kFilterDelayMs);
    connect(m_filterDelay, &QTimer::timeout, this, &ResultsWindow::applyFilter);

    // Starting a running timer begins its wait again, so a burst of changes leads to one
    // filtering, 300 ms after the last of them.
    const auto later = [this] { m_filterDelay->start(); };
    connect(ui->edt_filter, &QLineEdit::textChanged, this, later);
    connect(ui->spn_minSources, QOverload<int>::of(&QSpinBox::valueChanged), this, later);
    connect(ui->spn_layerFrom, QOverload<int>::of(&QSpinBox::valueChanged), this, later);
    connect(ui->spn_layerTo, QOverload<int>::of(&QSpinBox::valueChanged), this, later);
    // A click is a single finished change, so the regex box and the seed list filter without the
    // delay.
    connect(ui->chk_regex, &QCheckBox::toggled, this, &ResultsWindow::applyFilter);
    connect(ui->cmb_seed, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ResultsWindow::applyFilter);
    connect(ui->btn_copy, &QPushButton::clicked, this, &ResultsWindow::copySelection);
    connect(new QShortcut(QKeySequence::Copy, table), &QShortcut::activated, this,
            &ResultsWindow::copySelection);
    connect(ui->btn_export, &QPushButton::clicked, this, &ResultsWindow::exportView);
    connect(m_model, &ResultsModel::countsChanged, this, &ResultsWindow::showCounts);
    connect(m_model, &ResultsModel::seedsChanged, this, &ResultsWindow::fillSeeds);

    // The path is asked for through a callable member, set here to the file dialog. The answer
    // comes through chosen, after this call has returned.
    askSavePath = [this](const QString &caption, const QString &suggestedPath,
                         const std::function<void(const QString &)> &chosen) {
        openSaveDialog(caption, suggestedPath, chosen);
    };
    // Puts the "全部原词" entry in the box, which applyFilter() and fillSeeds() expect at index 0.
    fillSeeds();
}

ResultsWindow::~ResultsWindow()
{
    delete m_saveDialog;
    delete ui;
}

void ResultsWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Brings the window up to date at once instead of a second after it appears.
    follow();
    m_followTimer->start();
}

void ResultsWindow::hideEvent(QHideEvent *event)
{
    // A hidden window does no refreshing; showEvent() catches up on what was missed.
    m_followTimer->stop();
    QWidget::hideEvent(event);
}

// exportTo() reads the test back from the model, so the table and an exported file judge new words
// alike.
void ResultsWindow::setNewWordTest(ResultsModel::NewWordTest test)
{
    m_model->setNewWordTest(std::move(test));
}

void ResultsWindow::follow()
{
    // The word at the top of the table stays there while rows join above
    // it: the table scrolls a row at a time, so the scroll value is the top
    // row, and a persistent index follows that row's word.
    QTableView *table = ui->tbl_results;
    QScrollBar *scroll = table->verticalScrollBar();
    const int top = scroll->value();
    // In an empty table this index is invalid, and the scrolling below is skipped. Otherwise, with
    // row 50 on top and 3 rows added above it, the index moves to row 53 and the table scrolls
    // there.
    const QPersistentModelIndex anchor(m_model->index(top, 0));
    m_model->refresh();
    if (anchor.isValid() && anchor.row() != top) {
        // The scroll range still has the old row count until the view lays
        // itself out; a value past it would be cut short.
        table->doItemsLayout();
        scroll->setValue(anchor.row());
    }
    m_chart->showBars(sourceBars(m_store, m_health, m_store.sourceNames));
    showCounts();
}

void ResultsWindow::applyFilter()
{
    // A direct call from the regex box or the seed list also picks up text still waiting for the
    // delay, so the pending run is not needed.
    m_filterDelay->stop();
    tResultsFilter filter;
    filter.text = ui->edt_filter->text();
    filter.regex = ui->chk_regex->isChecked();
    // A flag of its own is needed because a seed can be an empty string, so an empty filter.seed
    // does not mean that all seeds are wanted.
    filter.oneSeed = ui->cmb_seed->currentIndex() > 0;
    filter.seed = ui->cmb_seed->currentData().toString();
    filter.minSources = ui->spn_minSources->value();
    filter.minLayer = ui->spn_layerFrom->value();
    // The box's maximum stands for no upper limit: if it were 9, choosing 9 would also show layer
    // 10 and deeper.
    filter.maxLayer = ui->spn_layerTo->value() == ui->spn_layerTo->maximum()
                          ? std::numeric_limits<int>::max()
                          : ui->spn_layerTo->value();
    // When the expression is refused, the table keeps its former filter and the message says so.
    const bool valid = m_model->setFilter(filter);
    m_problem = valid ? QString() : QStringLiteral("正则表达式无效，筛选未改变");
    ui->edt_filter->setStyleSheet(valid ? QString() : QStringLiteral("QLineEdit { border: 1px solid #E01B24; }"));
    showCounts();
}

void ResultsWindow::fillSeeds()
{
    QComboBox *box = ui->cmb_seed;
    // The choice is remembered by its seed, not its position, since the new list may have it at
    // another index.
    const QVariant current = box->currentIndex() > 0 ? box->currentData() : QVariant();
    {
        // Without the block, clearing and refilling the box would run applyFilter() through
        // currentIndexChanged, with a half-filled list.
        QSignalBlocker block(box);
        box->clear();
        box->addItem(QStringLiteral("全部原词"));
        for (const QString &seed : m_model->seeds())
            box->addItem(seed.isEmpty() ? QStringLiteral("（空）") : seed, seed);
        // findData() gives -1 for a seed that is gone, which falls back to entry 0, all seeds.
        const int at = current.isValid() ? box->findData(current) : 0;
        box->setCurrentIndex(at > 0 ? at : 0);
    }
    // A seed that the new run no longer has shows every seed again.
    if (current.isValid() && box->currentIndex() == 0)
        applyFilter();
}

void ResultsWindow::showCounts()
{
    const QString counts = m_model->countsLine();
    // m_problem stays beside the counts through the timer's refreshes, until the next filtering or
    // an export without runExport sets it anew.
    ui->lbl_counts->setText(m_problem.isEmpty() ? counts : counts + QStringLiteral("　") + m_problem);
}

void ResultsWindow::copySelection()
{
    QList<int> rows;
    for (const QModelIndex &index : ui->tbl_results->selectionModel()->selectedRows())
        rows.append(index.row());
    // With nothing selected the clipboard keeps what it had.
    if (rows.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(m_model->rowsAsTsv(rows));
}

void ResultsWindow::exportView()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The window may be gone by the time a path is chosen; the QPointer is then null and the
    // answer is ignored.
    QPointer<ResultsWindow> self(this);
    askSavePath(kCaption, QDir(documents).filePath(QStringLiteral("结果.xlsx")),
                [self](const QString &chosen) {
                    if (self && !chosen.isEmpty())
                        self->exportTo(chosen);
                });
}

void ResultsWindow::exportTo(const QString &path)
{
    if (m_model->shownCount() == 0) {
        // An empty table must not replace a file of an earlier export.
        m_problem = QStringLiteral("没有关键词可导出");
        showCounts();
        return;
    }
    ViewRows rows;
    rows.ids = m_model->rowIds();
    rows.runId = m_model->runId();
    rows.isNew = m_model->newWordTest();
    const ViewFormat format = viewFormatOf(path);
    const KeywordStore *store = &m_store;
    // The function carries its own ViewRows but just a pointer to the store, so the store must
    // outlive the writing.
    const tExportWrite write = [store, rows, format](const QString &target) {
        // The leading :: is needed: inside the class the plain name would find the member
        // exportView().
        return ::exportView(target, format, *store, rows);
    };
    // When runExport is set it takes over both the writing and the report, so no message is set
    // here.
    if (runExport) {
        runExport(kCaption, path, write);
        return;
    }
    // Otherwise the file is written right here, and the window does not respond until it is done.
    const ExportResult result = write(path);
    m_problem = result.ok ? kCaption + QStringLiteral("：") + path
                          : kCaption + QStringLiteral("失败：") + result.error;
    showCounts();
}

void ResultsWindow::openSaveDialog(const QString &caption, const QString &suggestedPath,
                                   const std::function<void(const QString &)> &chosen)
{
    // Modal but not waited for: the table keeps following the run.
    delete m_saveDialog;
    m_saveDialog = new QFileDialog(this, caption);
    m_saveDialog->setAcceptMode(QFileDialog::AcceptSave);
    m_saveDialog->setFileMode(QFileDialog::AnyFile);
    m_saveDialog->setWindowModality(Qt::WindowModal);
    m_saveDialog->setAttribute(Qt::WA_DeleteOnClose);
    QStringList filters;
    for (const auto &filter : exportFilters())
        filters << filter.first;
    m_saveDialog->setNameFilters(filters);
    // Matches the filter selected at the start, so a name typed without a suffix gets .xlsx.
    m_saveDialog->setDefaultSuffix(exportFilters().first().second);
    QFileDialog *dialog = m_saveDialog;
    // Keeps the suffix in step with the filter: "words" typed under the CSV filter is saved as
    // words.csv. With the dialog as context, the connection ends with it.
    connect(dialog, &QFileDialog::filterSelected, dialog, [dialog](const QString &selected) {
        for (const auto &filter : exportFilters()) {
            if (filter.first == selected)
                dialog->setDefaultSuffix(filter.second);
        }
    });
    const QFileInfo suggested(suggestedPath);
    // A folder that does not exist, such as a missing documents folder, is replaced by the home
    // folder.
    dialog->setDirectory(suggested.absoluteDir().exists() ? suggested.absolutePath() : QDir::homePath());
    dialog->selectFile(suggested.fileName());
    // chosen is captured by copy, because the caller's reference may be gone when the user
    // answers. Cancelling does not call it.
    connect(dialog, &QFileDialog::fileSelected, this, [chosen](const QString &file) { chosen(file); });
    dialog->show();
}
