#pragma once

#include "clioptions.h"
#include "exportresult.h"
#include "harvestengine.h"
#include "progress.h"
#include "runsummary.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class StatusOutput;

// 1 when the output was not written, 3 when every request failed, else 0.
int exitCodeFor(const ExportResult &written, const RunTotals &totals);

// One run of the command line: the engine over the chosen sources, progress
// on standard error, the output written when the engine is done or when a
// stop signal came (or, when that fails, a rescue file).
class CliRun : public QObject
{
    Q_OBJECT

public:
    CliRun(const CliOptions &options, const QStringList &seeds, const QList<tEngine> &sources,
           const tHarvestOptions &harvestOptions, StatusOutput &status,
           QObject *parent = nullptr);

    void start();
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

    const CliOptions m_options;
    const QStringList m_seeds;
    StatusOutput &m_status;
    HarvestEngine m_engine;
    QTimer m_pulse;
    QElapsedTimer m_clock;
    RequestRate m_rate;
    ProgressPacer m_pacer;
    bool m_finished = false;
};
