#pragma once

#include "exportresult.h"
#include "resultsmodel.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class KeywordStore;
class QFileDialog;
class QTimer;
class SourceChart;
class SourceHealth;
namespace Ui { class ResultsWindowClass; }

// The results window: the table of every stored word with its evidence,
// its filters, copy and export of what it shows, and the source chart.
// It follows a running harvest once a second while it is open. The logic
// lives in ResultsModel, sourceBars and exportView; this class wires them.
class ResultsWindow : public QWidget
{
    Q_OBJECT

public:
    ResultsWindow(const KeywordStore &store, const SourceHealth &health, QWidget *parent = nullptr);
    ~ResultsWindow() override;

    Ui::ResultsWindowClass *ui = nullptr;
    ResultsModel *model() const { return m_model; }
    SourceChart *chart() const { return m_chart; }

    // Asks where an export goes (a save dialog by default) and calls chosen
    // with the path, never when cancelled. Tests replace it.
    using tSavePathAsker = std::function<void(const QString &caption, const QString &suggestedPath,
                                              const std::function<void(const QString &)> &chosen)>;
    tSavePathAsker askSavePath;
    // Writes an export and reports it; by default the file is written here
    // and the counts line says how it went. The main window routes it
    // through its own export step (off the GUI thread, logged, and never
    // under a new run's start).
    using tExportWrite = std::function<ExportResult(const QString &path)>;
    using tExportRunner =
        std::function<void(const QString &caption, const QString &path, const tExportWrite &write)>;
    tExportRunner runExport;

    void setNewWordTest(ResultsModel::NewWordTest test);

    // One step of following the run: new rows, fresh figures, the chart,
    // the counts line; the scroll position stays on the rows shown.
    void follow();
    // The selected rows as tab-separated text on the clipboard.
    void copySelection();
    // Exports what the table shows to `path`, in the format its extension
    // names (.txt, .csv, .jsonl, .xlsx).
    void exportTo(const QString &path);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void applyFilter();
    void fillSeeds();
    void showCounts();
    void exportView();
    void openSaveDialog(const QString &caption, const QString &suggestedPath,
                        const std::function<void(const QString &)> &chosen);

    const KeywordStore &m_store;
    const SourceHealth &m_health;
    ResultsModel *m_model = nullptr;
    SourceChart *m_chart = nullptr;
    QTimer *m_followTimer = nullptr;
    QTimer *m_filterDelay = nullptr;
    QString m_problem; // shown in the counts line until the next filter
    QPointer<QFileDialog> m_saveDialog;
};
