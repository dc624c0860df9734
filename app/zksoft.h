#pragma once

#include "engine.h"
#include "exportresult.h"
#include "framelesswindow.h"
#include "keywordstore.h"
#include "netoptions.h"
#include "sourcegate.h"
#include "sourcehealth.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QMutex>
#include <QStringList>
#include <QThreadPool>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>

class QTimer;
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

    QThreadPool pool;
    QList<tEngine> engines;
    KeywordStore store;   // words, rootCounts, currentLayer and wordLock of the run
    QTimer *scheduleTimer = nullptr;
    QTimer *stateTimer = nullptr;
    Ui::zksoftClass *ui = nullptr;

    // One request of one source about one keyword; runs on the pool.
    void fetchWord(tEngine *engine, QString keyword, std::uint64_t runId);

    // Per-source figures and backing off; the gate caps each source's share
    // of the pool and holds back paused sources.
    SourceHealth health;
    std::unique_ptr<SourceGate> gate;

    // Tasks of the current run that are queued or running.
    int pendingTasks() const { return runPending ? runPending->load() : 0; }

    // Content of the notice and advertisement panels; no component of the
    // program supplies any, so these are the whole receiving side.
    void showNotice(const QString &html, int height);
    void setAdvertisements(const QStringList &snippets);

    bool isRunning() const;

public slots:
    void o_log(QString msg);
    void o_jilu(QString msg);
    void o_notice(QString msg);

private:
    void initEngines();
    void o_go();
    void o_schedule();
    void o_state();
    void o_save();
    void o_saveXls();
    void reportExport(const QString &caption, const QString &path, const ExportResult &result);
    void toggleMaximised();
    void closeStoppingRun();
    void rotateAdvertisement();
    bool startRefused();
    void refreshSourceHealth();
    void logRunHealth();
    bool sourceTicked(int index) const;
    bool saveInputs();
    void restoreInputs();

    QString savedCaption;
    // Fetch tasks must not touch widgets, so the seed rule is mirrored here.
    std::atomic<bool> requireRoot{false};
    // Set when the window goes away: running transfers end, queued ones are dropped.
    std::atomic<bool> closing{false};
    // Counts the current run's tasks from start to end; a new run gets a new
    // counter, so late tasks of a stopped run never hold the next one up.
    std::shared_ptr<std::atomic<int>> runPending;
    tNetOptions netOptions;
    bool settingsFailureLogged = false;
    QHash<const tEngine *, int> engineIndex;
    QSet<int> pausedThisRun;

    QTimer *adTimer = nullptr;
    QMutex adLock;
    QStringList adSnippets;
    int adIndex = 0;
};
