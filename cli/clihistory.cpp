#include "clihistory.h"

#include "historyreader.h"
#include "keywordstore.h"

#include <QDateTime>

#include <mutex>

namespace {

constexpr int kNewWordBatch = 4096; // texts per probe transaction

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

bool loadRunIntoStore(const HistoryReader &reader, qint64 runId, bool onlyNew,
                      KeywordStore *store, qint64 *words, qint64 *kept, QString *error)
{
    HistoryRun run;
    if (!reader.loadRun(runId, &run)) {
        *error = reader.lastError().isEmpty() ? QStringLiteral("no run %1 in the history").arg(runId)
                                              : reader.lastError();
        return false;
    }
    std::lock_guard<std::mutex> lock(store->wordLock);
    store->reset(QStringList());
    // Seed rows for the workbook, whether or not the seeds are new.
    for (const QString &seed : run.seeds)
        store->rootCounts.insert(seed, 0);
    *words = 0;
    *kept = 0;
    HistoryWordCursor cursor = reader.words(runId, onlyNew);
    QVector<HistoryStoredWord> chunk;
    while (cursor.next(&chunk)) {
        for (const HistoryStoredWord &stored : chunk) {
            ++*words;
            if (onlyNew && stored.heldEarlier)
                continue;
            tWord record;
            record.layer = stored.layer;
            record.parent = stored.parentText;
            record.root = stored.rootText;
            if (store->insertFound(stored.text, record))
                ++*kept;
        }
    }
    if (!cursor.error().isEmpty()) {
        *error = cursor.error();
        return false;
    }
    return true;
}

qint64 keepNewWords(const HistoryReader &reader, qint64 runId, const KeywordStore &from,
                    KeywordStore *to, QString *error)
{
    std::lock_guard<std::mutex> lockTo(to->wordLock);
    std::lock_guard<std::mutex> lockFrom(from.wordLock);
    to->reset(QStringList());
    for (auto it = from.rootCounts.cbegin(); it != from.rootCounts.cend(); ++it)
        to->rootCounts.insert(it.key(), 0);
    qint64 kept = 0;
    QStringList texts;
    QVector<tWord> records;
    const auto probe = [&]() {
        const QVector<bool> held = reader.heldByEarlierRun(runId, texts);
        if (held.size() != texts.size())
            return false;
        for (int i = 0; i < texts.size(); ++i)
            if (!held.at(i) && to->insertFound(texts.at(i), records.at(i)))
                ++kept;
        texts.clear();
        records.clear();
        return true;
    };
    for (auto it = from.words.cbegin(); it != from.words.cend(); ++it) {
        texts.append(it.key());
        records.append(it.value());
        if (texts.size() >= kNewWordBatch && !probe()) {
            *error = reader.lastError();
            return -1;
        }
    }
    if (!texts.isEmpty() && !probe()) {
        *error = reader.lastError();
        return -1;
    }
    return kept;
}

bool applyRunSettings(const HistoryRunSettings &settings, const QStringList &sourceNames,
                      CliOptions *options, tHarvestOptions *harvest, QStringList *notes)
{
    options->sources.clear();
    for (const QString &name : settings.sources) {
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
    if (settings.threads > 0)
        options->threads = settings.threads;
    options->requireSeed = settings.mustContainSeed;
    harvest->modifiersOn = settings.modifiersOn;
    if (!settings.modifiers.isEmpty())
        harvest->modifierPatterns = settings.modifiers;
    harvest->excludedWords = settings.excludedWords;
    return !options->sources.isEmpty();
}
