/*
 * Holds the list of runs behind a table and builds the Chinese texts that go with a run, from
 * status and duration to export names. reload() takes the summaries from a reader and passes them,
 * or an empty list on failure, to setRuns(), which swaps them in under a model reset. data() then
 * formats a cell from the stored summary when a view asks. The free functions keep no state; the
 * two export lists are tied together by position.
 */
#include "historylist.h"

#include "historyreader.h"

#include <QDateTime>
#include <QFileInfo>

namespace {

// Gives local time cut to the minute, so two runs begun in the same minute read alike.
QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace

HistoryListModel::HistoryListModel(QObject *parent) : QAbstractTableModel(parent) {}

bool HistoryListModel::reload(const HistoryReader &reader, QString *error)
{
    // The old rows are dropped on failure, so the table cannot go on showing runs beside an error
    // message.
    if (!reader.isOpen()) {
        setRuns({});
        *error = reader.errorText();
        return false;
    }
    const QVector<HistoryRunSummary> runs = reader.listRuns();
    // An empty list and a failed read look alike but for the error.
    if (runs.isEmpty() && !reader.lastError().isEmpty()) {
        setRuns({});
        *error = reader.lastError();
        return false;
    }
    setRuns(runs);
    return true;
}

void HistoryListModel::setRuns(const QVector<HistoryRunSummary> &runs)
{
    // A reset makes views drop their selection and persistent indexes. To select the same run
    // afterwards, look its row up by id with rowOfRun().
    beginResetModel();
    m_runs = runs;
    endResetModel();
}

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : m_runs.size();
}

int HistoryListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    // The column is not checked here: one outside the enum matches no case below and ends at the
    // empty QVariant.
    if (!index.isValid() || index.row() >= m_runs.size())
        return QVariant();
    const HistoryRunSummary &run = m_runs.at(index.row());
    const Column column = Column(index.column());
    if (role == Qt::TextAlignmentRole) {
        const bool figure = column == Words || column == NewWords || column == Requests
                            || column == Failures || column == Duration;
        return figure ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    }
    // Lists the preview seeds one a line; these can be fewer than seedCount.
    if (role == Qt::ToolTipRole && column == Seeds)
        return run.seedPreview.join(QLatin1Char('\n'));
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (column) {
    case When:
        return timeText(run.startedMs);
    case Seeds:
        return historySeedsText(run);
    case Words:
        return QString::number(run.words);
    case NewWords:
        // Counted when the run ends; a running or unfinished run has none yet.
        return run.newWords < 0 ? QStringLiteral("—") : QString::number(run.newWords);
    case Requests:
        return QString::number(run.requests);
    case Failures:
        return QString::number(run.failures);
    case Duration:
        return historyDurationText(run.durationMs);
    case Status:
        return historyStatusLabel(run.status);
    case ColumnCount:
        break;
    }
    return QVariant();
}

QVariant HistoryListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The order must match the Column enum, since the section number is the index. value() gives
    // an empty title for a section past the end.
    static const QStringList titles = {
        QStringLiteral("时间"), QStringLiteral("种子词"), QStringLiteral("关键词"),
        QStringLiteral("新词"), QStringLiteral("请求"),   QStringLiteral("失败"),
        QStringLiteral("用时"), QStringLiteral("状态")};
    return titles.value(section);
}

int HistoryListModel::rowOfRun(qint64 runId) const
{
    // Rows can shift with a reload, so a run is found by its id.
    for (int row = 0; row < m_runs.size(); ++row)
        if (m_runs.at(row).id == runId)
            return row;
    return -1;
}

QString historyStatusLabel(HistoryRunStatus status)
{
    switch (status) {
    case HistoryRunStatus::Running:
        return QStringLiteral("采集中");
    case HistoryRunStatus::Finished:
        return QStringLiteral("已完成");
    case HistoryRunStatus::Stopped:
        return QStringLiteral("已停止");
    case HistoryRunStatus::Interrupted:
        return QStringLiteral("已中断");
    }
    return QString();
}

QString historyDurationText(qint64 ms)
{
    // A negative duration counts as 0, and parts of a second are cut off: 59999 ms gives "59秒".
    const qint64 seconds = qMax<qint64>(0, ms) / 1000;
    if (seconds < 60)
        return QStringLiteral("%1秒").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1分%2秒").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    // Seconds are dropped from an hour on: 7499 s is 2 hours with 299 s left, and 299 / 60 is 4,
    // so "2小时04分".
    return QStringLiteral("%1小时%2分")
        .arg(seconds / 3600)
        .arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'));
}

QString historySeedsText(const HistoryRunSummary &run)
{
    QString text = QString::number(run.seedCount);
    if (run.seedPreview.isEmpty())
        return text;
    text += QStringLiteral("：") + run.seedPreview.join(QStringLiteral("、"));
    // The ellipsis tells that seeds were left out: 5 seeds with 3 in the preview end in "…", 3
    // with 3 do not.
    if (run.seedCount > run.seedPreview.size())
        text += QStringLiteral("…");
    return text;
}

bool historyRunResumable(const HistoryRunSummary &run)
{
    return run.status == HistoryRunStatus::Stopped || run.status == HistoryRunStatus::Interrupted;
}

QStringList historyExportFilters()
{
    return {QStringLiteral("文本 (*.txt)"), QStringLiteral("表格 (*.xlsx)"),
            QStringLiteral("CSV (*.csv)"), QStringLiteral("JSON Lines (*.jsonl)")};
}

QVector<OutputFormat> historyExportFormats()
{
    // Must stay in step with historyExportFilters(): historyExportFormat() uses an index from one
    // list in the other.
    return {OutputFormat::Text, OutputFormat::Workbook, OutputFormat::Csv, OutputFormat::JsonLines};
}

bool historyExportFormat(const QString &path, const QString &chosenFilter, OutputFormat *format)
{
    // The suffix is tried first, so one that formatFromName() accepts wins over the chosen filter.
    if (formatFromName(QFileInfo(path).suffix(), format))
        return true;
    // The whole filter text is compared, so the dialog must offer exactly these strings. The CSV
    // filter, for one, is at index 2, where the formats hold Csv.
    const int index = historyExportFilters().indexOf(chosenFilter);
    if (index < 0)
        return false;
    *format = historyExportFormats().at(index);
    return true;
}

QString historyExportName(const HistoryRunSummary &run, OutputFormat format)
{
    // The id keeps the names of two runs begun in the same minute apart.
    return QStringLiteral("采集%1-%2.%3")
        .arg(run.id)
        .arg(QDateTime::fromMSecsSinceEpoch(run.startedMs).toString(QStringLiteral("yyyyMMdd-HHmm")))
        .arg(formatName(format));
}

QString historyDeleteQuestion(int runs)
{
    return QStringLiteral("删除选中的 %1 次采集？删除后不能恢复。").arg(runs);
}

QString onlyNewRunLine(qint64 words, qint64 newWords)
{
    return QStringLiteral("本次 %1 个关键词中 %2 个是新词（以前的采集都没有），导出时只写新词")
        .arg(words)
        .arg(newWords);
}

QString onlyNewExportLine(qint64 words, qint64 newWords)
{
    return QStringLiteral("只要新词：%1 个关键词中 %2 个是新词，只导出了新词").arg(words).arg(newWords);
}
