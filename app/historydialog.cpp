/*
 * Wires the run table to export, resume and delete, and reports each outcome in one message label.
 * The table's selection drives everything: it is read as run ids, which survive a reload, while
 * row numbers may not. Each showing of the dialog reads the database again, so the constructor
 * only sets up widgets and connections. Export and delete finish later through callbacks, one from
 * the save dialog and one from a worker thread. While a delete runs, m_deleting keeps all three
 * action buttons disabled and leaves the progress message in place.
 */
#include "historydialog.h"

#include "ui_historydialog.h"

#include "historyreader.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

HistoryDialog::HistoryDialog(const QString &databasePath, QWidget *parent)
    : QDialog(parent), ui(new Ui::HistoryDialogClass), m_databasePath(databasePath)
{
    ui->setupUi(this);
    m_model = new HistoryListModel(this);
    ui->tbl_runs->setModel(m_model);
    ui->tbl_runs->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The per-column mode has to follow the call for the whole header, which would otherwise
    // overwrite it. Only an interactive column keeps the width set below; one sized to its
    // contents ignores it.
    ui->tbl_runs->horizontalHeader()->setSectionResizeMode(HistoryListModel::Seeds,
                                                           QHeaderView::Interactive);
    ui->tbl_runs->setColumnWidth(HistoryListModel::Seeds, 260);

    confirm = [this](const QString &question) {
        return QMessageBox::question(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No)
               == QMessageBox::Yes;
    };
    askExportPath = [this](const QString &suggestedPath,
                           const std::function<void(const QString &)> &chosen) {
        openSaveDialog(suggestedPath, chosen);
    };

    connect(ui->btn_export, &QPushButton::clicked, this, &HistoryDialog::exportSelected);
    connect(ui->btn_resume, &QPushButton::clicked, this, &HistoryDialog::resumeSelected);
    connect(ui->btn_delete, &QPushButton::clicked, this, &HistoryDialog::deleteSelected);
    connect(ui->btn_close, &QPushButton::clicked, this, &HistoryDialog::close);
    // setModel gives the view a new selection model, so this connection has to come after it.
    connect(ui->tbl_runs->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &HistoryDialog::updateButtons);
    // Connected once here, before a future is set, so the end of even a very quick delete is not
    // missed.
    connect(&m_deleteWatcher, &QFutureWatcher<QString>::finished, this, &HistoryDialog::deleteDone);
    updateButtons();
}

HistoryDialog::~HistoryDialog()
{
    // The delete's thread has a connection of its own to the file; it ends
    // before the dialog does.
    m_deleteWatcher.waitForFinished();
    // Already null if the save dialog closed and deleted itself, since the QPointer follows it.
    delete m_saveDialog;
    delete ui;
}

void HistoryDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    reload();
}

bool HistoryDialog::reload()
{
    // Taken before the model changes, because afterwards the same rows may hold other runs.
    const QList<qint64> selected = selectedRunIds();
    const HistoryReader reader(m_databasePath);
    QString error;
    const bool ok = m_model->reload(reader, &error);
    selectRuns(selected);
    if (!ok)
        showMessage(QStringLiteral("无法读取采集历史：%1").arg(error));
    else if (!m_deleting)
        showMessage(QStringLiteral("共 %1 次采集").arg(m_model->rowCount()));
    updateButtons();
    return ok;
}

QList<qint64> HistoryDialog::selectedRunIds() const
{
    QList<qint64> ids;
    // selectedRows reports only rows selected across all their columns.
    for (const QModelIndex &index : ui->tbl_runs->selectionModel()->selectedRows())
        ids.append(m_model->run(index.row()).id);
    // Puts the ids in ascending order whatever order the rows were clicked in.
    std::sort(ids.begin(), ids.end());
    return ids;
}

void HistoryDialog::selectRuns(const QList<qint64> &runIds)
{
    // Gathers the rows into one selection, so the buttons are updated for the final state rather
    // than once per run. Ids no longer in the list are skipped, and an empty list clears the
    // selection.
    QItemSelection selection;
    for (const qint64 id : runIds) {
        const int row = m_model->rowOfRun(id);
        if (row >= 0)
            selection.select(m_model->index(row, 0),
                             m_model->index(row, HistoryListModel::ColumnCount - 1));
    }
    ui->tbl_runs->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void HistoryDialog::updateButtons()
{
    const QList<qint64> ids = selectedRunIds();
    // Stays -1 unless exactly one run is selected. The row >= 0 tests below come first, so the
    // model is not asked for row -1.
    const int row = ids.size() == 1 ? m_model->rowOfRun(ids.first()) : -1;
    ui->btn_export->setEnabled(row >= 0 && !m_deleting);
    ui->btn_resume->setEnabled(row >= 0 && !m_deleting
                               && historyRunResumable(m_model->run(row)));
    ui->btn_delete->setEnabled(!ids.isEmpty() && !m_deleting);
}

void HistoryDialog::showMessage(const QString &text)
{
    ui->lbl_message->setText(text);
}

void HistoryDialog::exportSelected()
{
    const QList<qint64> ids = selectedRunIds();
    const int row = ids.size() == 1 ? m_model->rowOfRun(ids.first()) : -1;
    if (row < 0 || !exportRun)
        return;
    // A copy, because the list may be reloaded while the save dialog is open.
    const HistoryRunSummary run = m_model->run(row);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The path arrives after this method has returned, when the dialog may already be gone.
    QPointer<HistoryDialog> self(this);
    askExportPath(QDir(documents).filePath(historyExportName(run, OutputFormat::Text)),
                  [self, run](const QString &path) {
                      if (!self || path.isEmpty())
                          return;
                      OutputFormat format = OutputFormat::Text;
                      // The empty filter leaves the file name alone to decide the format.
                      if (!historyExportFormat(path, QString(), &format)) {
                          self->showMessage(QStringLiteral("无法从文件名判断格式：%1（用 .txt、.xlsx、"
                                                           ".csv 或 .jsonl）")
                                                .arg(path));
                          return;
                      }
                      self->exportRun(run, path, format);
                  });
}

void HistoryDialog::resumeSelected()
{
    const QList<qint64> ids = selectedRunIds();
    const int row = ids.size() == 1 ? m_model->rowOfRun(ids.first()) : -1;
    // Checked again although the button is disabled in these cases, since the method is public and
    // can be called directly.
    if (row < 0 || !resumeRun || !historyRunResumable(m_model->run(row)))
        return;
    const qint64 runId = ids.first();
    if (!resumeRun(runId)) {
        showMessage(QStringLiteral("无法继续采集 %1（正在采集或导出时不能继续，详见日志）").arg(runId));
        return;
    }
    // Comes before the message, because reload writes the run count into the same label.
    reload();
    showMessage(QStringLiteral("正在继续采集 %1").arg(runId));
}

void HistoryDialog::deleteSelected()
{
    const QList<qint64> ids = selectedRunIds();
    if (ids.isEmpty() || m_deleting || !confirm(historyDeleteQuestion(ids.size())))
        return;
    // Set before updateButtons, which reads it to disable the actions.
    m_deleting = true;
    m_deletingIds = ids;
    updateButtons();
    showMessage(QStringLiteral("正在删除 %1 次采集…").arg(ids.size()));
    // Deleting a million words and giving the pages back takes seconds: a
    // thread of the global pool does it with a connection of its own.
    const QString path = m_databasePath;
    // The lambda captures copies of the path and ids and does not touch the dialog from the worker
    // thread. Its result is the error text, empty on success.
    m_deleteWatcher.setFuture(QtConcurrent::run([path, ids]() {
        HistoryReader reader(path);
        if (!reader.isOpen())
            return reader.errorText();
        QString error;
        if (!reader.deleteRuns(ids, &error) && error.isEmpty())
            error = reader.lastError();
        return error;
    }));
}

void HistoryDialog::deleteDone()
{
    const QString error = m_deleteWatcher.result();
    // Copied before the member is cleared, as the message and the signal still need the ids.
    const QList<qint64> ids = m_deletingIds;
    // Must be reset before reload, whose updateButtons call would otherwise leave the buttons
    // disabled. The outcome message follows reload so that it replaces the plain count and uses
    // the new total: deleting 2 of 5 runs reports 2 deleted and 3 left.
    m_deleting = false;
    m_deletingIds.clear();
    reload();
    if (!error.isEmpty())
        showMessage(QStringLiteral("删除时出错：%1").arg(error));
    else
        showMessage(QStringLiteral("已删除 %1 次采集，共 %2 次采集")
                        .arg(ids.size())
                        .arg(m_model->rowCount()));
    emit runsDeleted(ids, error);
}

void HistoryDialog::openSaveDialog(const QString &suggestedPath,
                                   const std::function<void(const QString &)> &chosen)
{
    // Modal but not waited for, as the main window's save dialog.
    delete m_saveDialog;
    // The dialog deletes itself on closing, which resets the QPointer. Only one that is still open
    // is left for the delete above.
    m_saveDialog = new QFileDialog(this, QStringLiteral("导出采集"));
    m_saveDialog->setAcceptMode(QFileDialog::AcceptSave);
    m_saveDialog->setFileMode(QFileDialog::AnyFile);
    m_saveDialog->setNameFilters(historyExportFilters());
    m_saveDialog->setWindowModality(Qt::WindowModal);
    m_saveDialog->setAttribute(Qt::WA_DeleteOnClose);
    const QFileInfo suggested(suggestedPath);
    m_saveDialog->setDirectory(suggested.absoluteDir().exists() ? suggested.absolutePath()
                                                                : QDir::homePath());
    // Offered without its last extension, so run.txt appears as run and the filter picked by the
    // user can supply the ending.
    m_saveDialog->selectFile(suggested.completeBaseName());
    QFileDialog *dialog = m_saveDialog;
    connect(m_saveDialog, &QFileDialog::fileSelected, this, [dialog, chosen](const QString &file) {
        // A name without an extension takes the chosen filter's.
        QString path = file;
        OutputFormat format = OutputFormat::Text;
        // An extension typed by the user is kept even if it disagrees with the filter. If the
        // filter gives no format either, the path goes on unchanged and the receiver of chosen has
        // to deal with it.
        if (QFileInfo(path).suffix().isEmpty()
            && historyExportFormat(path, dialog->selectedNameFilter(), &format))
            path += QLatin1Char('.') + formatName(format);
        chosen(path);
    });
    m_saveDialog->show();
}
