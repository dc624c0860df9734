/*
 * Carries one collection run from engine setup to the exit code, driven by the Qt event loop.
 * start() attaches the history, if enabled, then resumes a stored run or begins with the seeds;
 * from then on a timer calls pulse(), which keeps the sources moving and shows progress. The
 * engine's finished signal and stopRun() both lead to finish(), and m_finished lets only the first
 * of them through. finish() writes the output, falls back to a rescue file if that fails, and
 * emits done() with the exit code.
 */
#include "clirun.h"

#include "clihistory.h"
#include "historyreader.h"
#include "outputwriter.h"
#include "statusoutput.h"

#include <csignal>
#include <mutex>

namespace {

// Pumps the sources' health (a paused source's queue moves only then) and
// paces the progress line.
constexpr int kPulseMs = 500;
// The pacer is asked once per pulse, so with kPulseMs at 500 a smaller value here would not bring
// more frequent lines. The plain interval spans ten pulses (5000 / 500), which keeps a log file
// short.
constexpr qint64 kTerminalIntervalMs = 500;
constexpr qint64 kPlainIntervalMs = 5000;
// How long the end of a run waits for the history to take its last records.
constexpr int kHistoryFlushMs = 10000;

} // namespace

int exitCodeFor(const ExportResult &written, const RunTotals &totals)
{
    // The write is tested first: a run whose requests all failed and whose output could not be
    // written gives 1, so 3 also tells a script that the output exists. Code 2 is used by refuse()
    // in main.cpp.
    if (!written.ok)
        return 1;
    return totals.everyRequestFailed() ? 3 : 0;
}

QString onlyNewSummary(qint64 kept, qint64 words)
{
    // Used by finish() and by exportRun() in main.cpp, so both word it alike: kept 3 and words 40
    // give "3 of 40 words are new". Swapped arguments would compile, as both are qint64.
    return QStringLiteral("%1 of %2 words are new (held by no earlier run); only they were "
                          "written")
        .arg(kept)
        .arg(words);
}

// Only configures and connects; the history thread of events, the clock and the timer begin in
// start(). The status output is kept by reference and has to outlive this object, while options,
// seeds and history settings are copied.
CliRun::CliRun(const CliOptions &options, const QStringList &seeds, const QList<tEngine> &sources,
               const tHarvestOptions &harvestOptions, StatusOutput &status,
               const HistorySettings &history, qint64 resumeRunId, QObject *parent)
    : QObject(parent),
      m_options(options),
      m_seeds(seeds),
      m_status(status),
      m_historySettings(history),
      m_resumeRunId(resumeRunId),
      m_pacer(status.isTerminal() ? kTerminalIntervalMs : kPlainIntervalMs, status.isTerminal())
{
    m_engine.setSources(sources);
    const QList<int> chosen = options.sources;
    // The callback gets its own copy of the list, because options is a reference that may be gone
    // when the engine calls it. The numbers are positions in the table given to setSources(): with
    // 0 and 2 chosen, index 1 yields false.
    m_engine.setSourceSelection([chosen](int index) { return chosen.contains(index); });
    m_engine.setQuota(options.quota);
    m_engine.setDepth(options.depth);
    m_engine.setRequireRoot(options.requireSeed);
    m_engine.setHarvestOptions(harvestOptions);
    m_engine.pool.setMaxThreadCount(options.threads);

    connect(&m_engine, &HarvestEngine::logLine, this, [this](const QString &text) {
        m_status.line(text);
    });
    connect(&m_engine, &HarvestEngine::finished, this, [this] { finish(false); });
    m_pulse.setInterval(kPulseMs);
    connect(&m_pulse, &QTimer::timeout, this, &CliRun::pulse);
}

bool CliRun::start()
{
    if (m_historySettings.enabled) {
        m_history = std::make_unique<HistoryWriter>(m_historySettings.path);
        // Connected before m_history->start(), so a notice from opening the history is not lost.
        // Notices are shown even with --quiet; only the line naming the stored run is left out
        // then.
        connect(m_history.get(), &HistoryWriter::notice, this,
                [this](const QString &line) { m_status.line(QStringLiteral("history: ") + line); });
        if (!m_options.quiet)
            connect(m_history.get(), &HistoryWriter::runStored, this,
                    [this](qint64, qint64 runId) {
                        m_status.line(QStringLiteral("history: run %1 in %2")
                                          .arg(runId)
                                          .arg(m_historySettings.path));
                    });
        // The engine has to know the writer before resume() or start() below, or the beginning of
        // the run would go unrecorded.
        m_engine.setHistoryWriter(m_history.get());
        m_history->start();
    }
    // Started ahead of the resume, so the time shown at the end includes loading the stored run.
    // pulse() and finish() both read this clock.
    m_clock.start();
    if (m_resumeRunId > 0) {
        const HistoryReader reader(m_historySettings.path);
        QString error;
        // Two failures share one message: a history that did not open explains itself through
        // errorText(), a run that could not be loaded through error.
        if (!reader.isOpen() || !m_engine.resume(reader, m_resumeRunId, &error)) {
            m_status.line(QStringLiteral("lexifold-cli: cannot resume: %1")
                              .arg(reader.isOpen() ? error : reader.errorText()));
            // Neither the timer nor the engine's work has begun and done() is not emitted, so the
            // caller must end the program itself.
            return false;
        }
        if (!m_options.quiet)
            m_status.line(QStringLiteral("resuming run %1 with %2 words, at layer %3")
                              .arg(m_resumeRunId)
                              .arg(m_engine.figures().words)
                              .arg(m_engine.figures().layer));
    } else {
        m_engine.start(m_seeds);
    }
    m_pulse.start();
    // Called directly as well, so the first rate sample and progress check need not wait for the
    // timer.
    pulse();
    return true;
}

void CliRun::stopRun(int signalNumber)
{
    // A signal that arrives after the output was handled must not announce a second stop.
    if (m_finished)
        return;
    const QString name = signalNumber == SIGINT    ? QStringLiteral("interrupted")
                         : signalNumber == SIGTERM ? QStringLiteral("terminated")
                                                   : QStringLiteral("signal %1").arg(signalNumber);
    m_status.line(name + QStringLiteral(": stopping and writing what was collected "
                                        "(again to quit without writing)"));
    finish(true);
}

void CliRun::pulse()
{
    // Stays above the quiet check: a paused source's queue moves only through this call, so a
    // quiet run would otherwise stall on it.
    m_engine.refreshHealth();
    if (m_options.quiet)
        return;
    const qint64 now = m_clock.elapsed();
    const RunTotals totals = runTotals(m_engine.health, m_engine.sources().size());
    // Sampled on every pulse, before the pacer can return, so the rate rests on half-second
    // samples even where a line appears only every five seconds.
    m_rate.add(now, totals.requests);
    if (!m_pacer.due(now))
        return;
    const tRunFigures figures = m_engine.figures();
    ProgressFigures shown;
    shown.elapsedMs = now;
    shown.words = figures.words;
    shown.layer = figures.layer;
    shown.depth = m_options.depth;
    shown.requestsPerSecond = m_rate.perSecond();
    shown.requests = totals.requests;
    shown.failures = totals.failures;
    int due = 0;
    {
        // The lock is held just for the count and released before the text is built and written,
        // so output to a slow terminal does not hold up others who need the word store.
        std::lock_guard<std::mutex> lock(m_engine.store.wordLock);
        due = m_engine.store.dueUpTo(figures.layer);
    }
    shown.remainingRequests = remainingRequests(figures.layer, m_options.depth, due,
                                                m_options.sources.size(), figures.pendingTasks);
    m_status.progress(progressText(shown));
}

QString CliRun::outputName() const
{
    return m_options.outPath == QLatin1String("-") ? QStringLiteral("standard output")
                                                    : m_options.outPath;
}

void CliRun::rescueWords()
{
    QString error;
    // An empty path means that no rescue file was written, and error then holds the reason. A
    // successful rescue does not change the exit code: finish() still passes on the failed first
    // write, which gives 1.
    const QString rescued = rescueOutput(m_engine.store, m_options, rescueFolders(), &error);
    if (rescued.isEmpty())
        m_status.line(QStringLiteral("the words could not be saved elsewhere either: %1")
                          .arg(error));
    else
        m_status.line(QStringLiteral("the words were saved to %1 instead").arg(rescued));
}

bool CliRun::keepOnlyNew(KeywordStore *kept)
{
    // Without a history writer the id is 0, which takes the same way out as a run that has no id
    // yet. finish() flushes the history before calling this, to give the run's records time to
    // arrive.
    const qint64 runId = m_history ? m_history->runId(m_engine.historyTicket()) : 0;
    if (runId <= 0) {
        m_status.line(QStringLiteral("--only-new: the run is not in the history; every word "
                                     "is written"));
        return false;
    }
    const HistoryReader reader(m_historySettings.path);
    QString error;
    // Only a negative result is a failure. Zero means that every word was already known, and the
    // output is then rightly empty instead of falling back to all words.
    if (!reader.isOpen() || keepNewWords(reader, runId, m_engine.store, kept, &error) < 0) {
        m_status.line(QStringLiteral("--only-new: the history cannot tell which words are new "
                                     "(%1); every word is written")
                          .arg(reader.isOpen() ? error : reader.errorText()));
        return false;
    }
    return true;
}

void CliRun::finish(bool stopped)
{
    if (m_finished)
        return;
    // Set before shutdown(), so that a finished signal raised while the engine stops returns at
    // the check above instead of writing the output twice.
    m_finished = true;
    m_pulse.stop();
    if (stopped) {
        // Running transfers are aborted, queued ones dropped; what they had
        // stored stays.
        m_engine.shutdown();
        for (const QString &line : m_engine.runHealthReport())
            m_status.line(line);
    }
    m_status.endProgress();

    // Taken once, after any shutdown, so the closing lines and the exit code rest on the same
    // counts.
    const RunTotals totals = runTotals(m_engine.health, m_engine.sources().size());
    const int words = m_engine.figures().words;
    if (m_history && !m_history->flush(kHistoryFlushMs) && m_history->isWriting())
        m_status.line(QStringLiteral("history: the last records were not written in time"));
    KeywordStore newWords;
    // When the history cannot tell, newWords is ignored and the engine's full store is written
    // below.
    const bool onlyNew = m_options.onlyNew && keepOnlyNew(&newWords);
    const ExportResult written =
        writeOutput(onlyNew ? newWords : m_engine.store, m_options, m_options.outPath);

    if (!written.ok) {
        m_status.line(QStringLiteral("cannot write %1: %2").arg(outputName(), written.error));
        rescueWords();
    }
    // Shown even with --quiet, unlike the next message, because the output has lost something that
    // was collected.
    if (written.ok && written.cellsCut > 0)
        m_status.line(QStringLiteral("%1 words or cells were cut or lost characters the format "
                                     "cannot hold")
                          .arg(written.cellsCut));
    if (written.ok && written.cellsGuarded > 0 && !m_options.quiet)
        m_status.line(QStringLiteral("%1 cells begin with =, +, -, @, a tab or a carriage return "
                                     "and were written with a leading ' (--csv-raw writes them "
                                     "as stored)")
                          .arg(written.cellsGuarded));
    // One arg() fills both places, as Qt replaces each occurrence of the marker: 40 requests read
    // "40 of 40".
    if (totals.everyRequestFailed())
        m_status.line(QStringLiteral("every request failed (%1 of %1); check the sources' hosts "
                                     "in the settings and the network")
                          .arg(totals.requests));
    if (onlyNew)
        m_status.line(onlyNewSummary(newWords.size(), words));
    if (!m_options.quiet)
        m_status.line(QStringLiteral("%1 after %2: %3 words, %4 requests, %5 failed%6")
                          .arg(stopped ? QStringLiteral("stopped") : QStringLiteral("done"))
                          .arg(elapsedText(m_clock.elapsed()))
                          .arg(words)
                          .arg(totals.requests)
                          .arg(totals.failures)
                          .arg(written.ok ? QStringLiteral("; written to ") + outputName()
                                          : QString()));
    // Comes last because main() leaves the event loop on this signal; the output and all messages
    // are done by then.
    emit done(exitCodeFor(written, totals));
}
