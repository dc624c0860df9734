#pragma once

#include "historyrun.h"
#include "outputformat.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

class HistoryReader;

// The history dialog's table: one row a run, newest first. Everything comes
// from the runs' own rows, so a run of a million words lists as fast as one
// of ten.
class HistoryListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { When, Seeds, Words, NewWords, Requests, Failures, Duration, Status, ColumnCount };

    explicit HistoryListModel(QObject *parent = nullptr);

    // Reads the list again; false (and the list emptied) when the file
    // cannot be read, with the reason in *error.
    bool reload(const HistoryReader &reader, QString *error);
    void setRuns(const QVector<HistoryRunSummary> &runs);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    const HistoryRunSummary &run(int row) const { return m_runs.at(row); }
    int rowOfRun(qint64 runId) const; // -1 when not listed

private:
    QVector<HistoryRunSummary> m_runs;
};

// "采集中", "已完成", "已停止", "已中断".
QString historyStatusLabel(HistoryRunStatus status);
// "12秒", "3分05秒", "2小时04分".
QString historyDurationText(qint64 ms);
// "3：自行车、钢管、会计" (the count, then the first few seeds).
QString historySeedsText(const HistoryRunSummary &run);
// Stopped and interrupted runs can go on.
bool historyRunResumable(const HistoryRunSummary &run);

// The save dialog's choices for a run's export, one a format, in the
// order of historyExportFormats().
QStringList historyExportFilters();
QVector<OutputFormat> historyExportFormats();
// The format of a chosen file: by its extension when it names one, else
// by the filter chosen in the dialog; false when neither tells.
bool historyExportFormat(const QString &path, const QString &chosenFilter, OutputFormat *format);
// The file name offered for a run: "采集12-20261217-0935.txt".
QString historyExportName(const HistoryRunSummary &run, OutputFormat format);

// "删除选中的 N 次采集？删除后不能恢复。"
QString historyDeleteQuestion(int runs);

// The closing line of a run under 只要新词: "本次 M 个关键词中 N 个是新词（以前的
// 采集都没有），导出时只写新词".
QString onlyNewRunLine(qint64 words, qint64 newWords);
// After an export under 只要新词: "只要新词：M 个关键词中 N 个是新词，只导出了新词".
QString onlyNewExportLine(qint64 words, qint64 newWords);
