#pragma once

#include "engine.h"
#include "exportresult.h"
#include "framelesswindow.h"
#include "harvestengine.h"
#include "harvestoptions.h"
#include "historywriter.h"
#include "keywordstore.h"
#include "outputformat.h"
#include "resultsmodel.h"
#include "runpace.h"

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class HistoryDialog;
class HistoryReader;
class QFileDialog;
class QTimer;
class ResultsWindow;
namespace Ui { class zksoftClass; }

// The program's only window: it wires the form to the collection engine,
// owns the thread pool and the keyword store of a run, and remembers the
// user's inputs between sessions.
class zksoft : public FramelessWindow<QWidget>
{
    Q_OBJECT

public:
    explicit zksoft(QWidget *parent = nullptr);
    ~zksoft() override;

    // Where runs are recorded; null with history.enabled off. Before the
    // engine, which writes a run's end as it goes.
    std::unique_ptr<HistoryWriter> history;
    // The run itself; the members below are the window's names for its parts.
    HarvestEngine engine{false};
    QThreadPool &pool = engine.pool;
    QList<tEngine> engines;
    KeywordStore &store = engine.store; // words, rootCounts, currentLayer and wordLock of the run
    QTimer *scheduleTimer = engine.scheduleTimer;
    QTimer *stateTimer = nullptr;
    Ui::zksoftClass *ui = nullptr;
    SourceHealth &health = engine.health;

    // One request of one source about one keyword; runs on the pool.
    void fetchWord(tEngine *source, QString keyword, std::uint64_t runId);

    // Content of the notice and advertisement panels; no component of the
    // program supplies any, so these are the whole receiving side.
    void showNotice(const QString &html, int height);
    void setAdvertisements(const QStringList &snippets);

    bool isRunning() const;

    // Asks where an export should go when the program's folder would not
    // take it: opens a save dialog at suggestedPath and, once the user has
    // chosen, calls chosen with the path (never when the dialog is
    // cancelled). The window does not wait for the answer. Tests replace it.
    using tSavePathAsker = std::function<void(const QString &caption, const QString &suggestedPath,
                                              const std::function<void(const QString &)> &chosen)>;
    tSavePathAsker askSavePath;

    // The results window (the 结果 button); made on first use.
    ResultsWindow *results();
    // Whether a word is new, for the results table's 新词 column; the
    // column shows once a test is set.
    void setNewWordTest(ResultsModel::NewWordTest test);
    // Asked once at start-up when the history found a run whose program
    // died; true goes on with it. The default is a small dialog with 继续
    // and 不用. Tests replace it.
    std::function<bool(const QString &question)> askResume;
    // Goes on with a stopped or interrupted run of the history: the form
    // shows its seeds and settings, the engine rebuilds its words. False
    // (and a log line) when it cannot.
    bool resumeRun(qint64 runId);
    // The history of runs (the 历史 button); made on first use, null while
    // the history is off.
    HistoryDialog *historyDialog();
    // 只要新词: the exports write only the words that no earlier run holds.
    bool onlyNewWords() const;
    // The history's number of the run in the store; 0 before it has one.
    qint64 historyRunId() const;
    // Whether no run before the store's own holds the word (the 新词
    // column); asks the history on this thread.
    bool isNewWord(QStringView word);

public slots:
    void o_log(QString msg);
    void o_jilu(QString msg);
    void o_notice(QString msg);

private:
    void initEngines();
    void offerResume(const QList<qint64> &abandoned);
    void o_go();
    void o_schedule();
    void o_state();
    void applyThreadCount();
    void o_save();
    void o_saveXls();
    using tExportWriter = std::function<ExportResult(const QString &path)>;
    void exportTo(const QString &caption, const QString &path, const QString &fileName,
                  const tExportWriter &write);
    // False when the file was not written; the log and a toast say why.
    bool exportAndReport(const QString &caption, const QString &path, const tExportWriter &write);
    ExportResult exportOffThread(const std::function<ExportResult()> &work);
    void reportExport(const QString &caption, const QString &path, const ExportResult &result);
    void openSaveDialog(const QString &caption, const QString &suggestedPath,
                        const std::function<void(const QString &)> &chosen);
    void toggleMaximised();
    void closeStoppingRun();
    void rotateAdvertisement();
    bool startRefused(const tHarvestOptions &options);
    void logRunSummary();
    void warnAboutUnknownSettings();
    void editOptions();
    void refreshSourceHealth();
    void openResults();
    void openHistory();
    void exportStoredRun(const HistoryRunSummary &run, const QString &path, OutputFormat format);
    void logNewWordCount(qint64 runId, qint64 words, qint64 newWords);
    // Under 只要新词, an export of the store writes the words that no
    // earlier run holds (and logs how many); otherwise all of them.
    using tStoreWriter = std::function<ExportResult(const QString &path, const KeywordStore &words)>;
    tExportWriter keepingNewWords(const tStoreWriter &write);
    void showPace();
    void logRunHealth();
    bool saveInputs();
    void restoreInputs();

    QString savedCaption;
    bool settingsFailureLogged = false;
    bool exporting = false;
    // A start asked for while an export read the store; it follows the export.
    bool startAfterExport = false;
    // Export writers; gone (and waited for) before the engine and its store.
    QThreadPool exportPool;

    // The save dialog of an export, while it is open.
    QPointer<QFileDialog> saveDialog;

    // Lives without a parent: the window's style sheet would cascade into it.
    ResultsWindow *resultsWindow = nullptr;
    ResultsModel::NewWordTest newWordTest;
    // Lives without a parent, as the results window.
    HistoryDialog *historyWindow = nullptr;
    // The 新词 column's connection to the history, on the GUI thread.
    std::unique_ptr<HistoryReader> newWordReader;
    RunPace pace;
    QElapsedTimer paceClock;
    bool paceShown = false; // from the first run on

    QTimer *adTimer = nullptr;
    QMutex adLock;
    QStringList adSnippets;
    int adIndex = 0;
};
