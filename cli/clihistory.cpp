/*
 * Connects command line and run history: it chooses the history file, prints stored runs as a
 * table and puts a run's settings back before it is resumed. cliHistorySettings and runTable only
 * compute a result, while applyRunSettings changes the caller's options in place, so it has to
 * come after the arguments are parsed.
 */
#include "clihistory.h"

#include <QDateTime>

#include <algorithm>

namespace {

// Local time, 19 characters long, which is the width runTable gives the column.
QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

HistorySettings cliHistorySettings(const CliOptions &options, const HistorySettings &saved)
{
    HistorySettings settings = saved;
    if (!options.dbPath.isEmpty()) {
        settings.path = options.dbPath;
        // Naming a file asks for a history, whatever the settings say.
        settings.enabled = true;
    }
    // Tested last, so --no-history wins even when --db has just switched the history on.
    if (options.noHistory)
        settings.enabled = false;
    return settings;
}

QString runTable(const QVector<HistoryRunSummary> &runs)
{
    QString text = QStringLiteral("%1  %2  %3  %4  %5\n")
                       .arg(QStringLiteral("id"), 6)
                       .arg(QStringLiteral("start"), -19)
                       .arg(QStringLiteral("status"), -11)
                       .arg(QStringLiteral("words"), 9)
                       .arg(QStringLiteral("seeds"));
    for (const HistoryRunSummary &run : runs) {
        QString seeds = QString::number(run.seedCount);
        // With 5 seeds and a preview of "a" and "b" this gives "5 (a, b, …)"; with 2 seeds, "2 (a,
        // b)".
        if (!run.seedPreview.isEmpty())
            seeds += QStringLiteral(" (") + run.seedPreview.join(QStringLiteral(", "))
                     + (run.seedCount > run.seedPreview.size() ? QStringLiteral(", …)")
                                                                : QStringLiteral(")"));
        text += QStringLiteral("%1  %2  %3  %4  %5\n")
                    .arg(run.id, 6)
                    .arg(timeText(run.startedMs), -19)
                    .arg(historyStatusText(run.status), -11)
                    .arg(run.words, 9)
                    .arg(seeds);
    }
    return text;
}

bool applyRunSettings(const HistoryRunSettings &settings, const QStringList &sourceNames,
                      CliOptions *options, tHarvestOptions *harvest, QStringList *notes)
{
    options->sources.clear();
    for (const QString &name : settings.sources) {
        // Sources are stored by name because indexes shift when the table changes.
        const int index = sourceNames.indexOf(name);
        if (index < 0)
            notes->append(QStringLiteral("the source \"%1\" of the run is no longer in the "
                                         "table; the run goes on without it")
                              .arg(name));
        else if (!options->sources.contains(index))
            options->sources.append(index);
    }
    std::sort(options->sources.begin(), options->sources.end());
    options->depth = settings.depth;
    options->quota = settings.quota;
    // A count of 0 or less leaves the current number of threads.
    if (settings.threads > 0)
        options->threads = settings.threads;
    options->requireSeed = settings.mustContainSeed;
    harvest->modifiersOn = settings.modifiersOn;
    // An empty list keeps the patterns already in *harvest, whereas the exclusion words below are
    // replaced even by an empty list.
    if (!settings.modifiers.isEmpty())
        harvest->modifierPatterns = settings.modifiers;
    harvest->excludedWords = settings.excludedWords;
    return !options->sources.isEmpty();
}
