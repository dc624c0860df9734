#pragma once

#include "historylist.h"
#include "outputformat.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QList>
#include <QPointer>

#include <functional>

class QFileDialog;
namespace Ui { class HistoryDialogClass; }

// The history of runs (the 历史 button): the list, and a run's export,
// resume and deletion. The list and its texts are HistoryListModel's; the
// work is the reader's, the exporters' and the main window's. This class
// wires them.
class HistoryDialog : public QDialog
{
    Q_OBJECT

public:
    explicit HistoryDialog(const QString &databasePath, QWidget *parent = nullptr);
    ~HistoryDialog() override; // waits for a delete under way

    Ui::HistoryDialogClass *ui = nullptr;
    HistoryListModel *model() const { return m_model; }

    // Asks whether to go on (deleting); a question box by default. Tests
    // replace it.
    std::function<bool(const QString &question)> confirm;
    // Asks where a run's export goes (a save dialog with the four formats
    // by default) and calls chosen with the path, never when cancelled.
    using tPathAsker = std::function<void(const QString &suggestedPath,
                                          const std::function<void(const QString &)> &chosen)>;
    tPathAsker askExportPath;
    // Writes the run to path in format; the main window's export step.
    std::function<void(const HistoryRunSummary &run, const QString &path, OutputFormat format)>
        exportRun;
    // Goes on with the run; false when it cannot (a run is on, say).
    std::function<bool(qint64 runId)> resumeRun;

    // Reads the list again, keeping the selected runs selected.
    bool reload();
    QList<qint64> selectedRunIds() const;
    void selectRuns(const QList<qint64> &runIds);

    void exportSelected();
    void resumeSelected();
    // Asks, then deletes the selected runs off the GUI thread; the list
    // comes back when the file has shrunk.
    void deleteSelected();
    bool isDeleting() const { return m_deleting; }

signals:
    // A delete ended; error is empty when every run went.
    void runsDeleted(const QList<qint64> &runIds, const QString &error);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void updateButtons();
    void showMessage(const QString &text);
    void openSaveDialog(const QString &suggestedPath,
                        const std::function<void(const QString &)> &chosen);
    void deleteDone();

    QString m_databasePath;
    HistoryListModel *m_model = nullptr;
    bool m_deleting = false;
    QList<qint64> m_deletingIds;
    QFutureWatcher<QString> m_deleteWatcher;
    QPointer<QFileDialog> m_saveDialog;
};
