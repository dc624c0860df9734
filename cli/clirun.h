#pragma once

#include "clioptions.h"
#include "exportresult.h"
#include "harvestengine.h"
#include "historysettings.h"
#include "historywriter.h"
#include "progress.h"
#include "runsummary.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

class StatusOutput;

// 1 when the output was not written, 3 when every request failed, else 0.
int exitCodeFor(const ExportResult &written, const RunTotals &totals);

// The closing line of --only-new: how many of the run's words were new.
QString onlyNewSummary(qint64 kept, qint64 words);

// One run of the command line: the engine over the chosen sources, progress
// on standard error, the output written when the engine is done or when a
// stop signal came (or, when that fails, a rescue file).
class CliRun : public QObject
{
    Q_OBJECT

public:
    // With history.enabled the run is written to the history at
    // history.path; resumeRunId names a run of it to go on with instead of
    // starting from the seeds.
    CliRun(const CliOptions &options, const QStringList &seeds, const QList<tEngine> &sources,
           const tHarvestOptions &harvestOptions, StatusOutput &status,
           const HistorySettings &history = HistorySettings{false, QString()},
           qint64 resumeRunId = 0, QObject *parent = nullptr);

    // False (the reason on standard error) when the run to resume cannot be
    // read; nothing was asked then.
    bool start();
    // Ends the run at once (running transfers aborted) and writes what was
    // collected.
    void stopRun(int signalNumber);

signals:
    void done(int exitCode);

private:
    void pulse();
    void finish(bool stopped);
    // After a failed write: the words to a rescue file, named on stderr.
    void rescueWords();
    QString outputName() const;
    // The run's words that no earlier run holds, into `kept`; false (and a
    // line saying why) when the history cannot tell.
    bool keepOnlyNew(KeywordStore *kept);

    const CliOptions m_options;
    const QStringList m_seeds;
    StatusOutput &m_status;
    const HistorySettings m_historySettings;
    const qint64 m_resumeRunId;
    // Before the engine: its last record is written as the engine goes.
    std::unique_ptr<HistoryWriter> m_history;
    HarvestEngine m_engine;
    QTimer m_pulse;
    QElapsedTimer m_clock;
    RequestRate m_rate;
    ProgressPacer m_pacer;
    bool m_finished = false;
};
