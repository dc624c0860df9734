/*
 * Answers the run list, resumes and exports from one connection, and deletes runs over the same
 * one. If opening failed, the methods return empty results instead of querying. A word's number is
 * the low 32 bits of its rowid, so a run's words are read, probed and deleted as one rowid range.
 * A cursor borrows the reader's connection and walks that range chunk by chunk, while the test for
 * older runs goes through the keys that a run's end adds.
 */
#include "historyreader.h"

#include "historyqueries.h"
#include "historyschema.h"
#include "runowner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// The order is fixed: summaryFrom() reads these by position, 0 to 11, and loadRun() appends its
// own two as 12 and 13. A column added here moves those.
const char kSummaryColumns[] =
    "id, started, ended, updated, status, seed_count, seed_preview, words, new_words, requests,"
    " failures, current_layer";

HistoryRunSummary summaryFrom(const QSqlQuery &query)
{
    HistoryRunSummary run;
    run.id = query.value(0).toLongLong();
    run.startedMs = query.value(1).toLongLong();
    run.endedMs = query.value(2).isNull() ? 0 : query.value(2).toLongLong();
    // A run without an end is measured to its last update: started 1000, ended NULL, updated 61000
    // gives 60000 ms. A clock set back in between gives 0, not a negative duration.
    const qint64 last = run.endedMs > 0 ? run.endedMs : query.value(3).toLongLong();
    run.durationMs = qMax<qint64>(0, last - run.startedMs);
    // A status text that this program does not know still gives a usable row.
    if (!parseHistoryStatus(query.value(4).toString(), &run.status))
        run.status = HistoryRunStatus::Interrupted;
    run.seedCount = query.value(5).toInt();
    const QString preview = query.value(6).toString();
    // Splitting an empty string gives one empty entry, so a run without seeds needs the empty list
    // spelled out. With a seed count of 1, an empty preview stays one empty entry.
    run.seedPreview = preview.isEmpty() && run.seedCount == 0 ? QStringList() : preview.split(QLatin1Char('\n'));
    run.words = query.value(7).toLongLong();
    // NULL until closeRunWords() has stored a count; -1 keeps that apart from a counted 0.
    run.newWords = query.value(8).isNull() ? -1 : query.value(8).toLongLong();
    run.requests = query.value(9).toLongLong();
    run.failures = query.value(10).toLongLong();
    run.currentLayer = query.value(11).toInt();
    return run;
}

quint32 numberOrNone(const QVariant &value)
{
    return value.isNull() ? HistoryWord::kNone : quint32(value.toLongLong());
}

} // namespace

HistoryReader::HistoryReader(const QString &databasePath)
{
    HistoryDatabase::Options options;
    // Resumes and exports read a whole run, and only-new exports probe the
    // keys of every run: a larger cache than a plain connection's.
    options.cacheKiB = 16 << 10;
    m_db.open(databasePath, options);
}

HistoryReader::~HistoryReader()
{
    m_heldQuery.reset();
}

bool HistoryReader::failed(const QSqlQuery &query) const
{
    m_lastError = sqlErrorText(query.lastError());
    return false;
}

QVector<HistoryRunSummary> HistoryReader::listRuns(int limit) const
{
    QVector<HistoryRunSummary> runs;
    if (!isOpen())
        return runs;
    QSqlQuery query(m_db.connection());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM runs ORDER BY id DESC LIMIT ?")
                      .arg(QLatin1String(kSummaryColumns)));
    // SQLite takes a negative LIMIT as no limit; 0 lists nothing.
    query.addBindValue(limit < 0 ? -1 : limit);
    if (!query.exec()) {
        failed(query);
        return runs;
    }
    while (query.next())
        runs.append(summaryFrom(query));
    return runs;
}

// False means either no such run or a failed query, and only the latter sets lastError(). *run is
// left untouched in both cases.
bool HistoryReader::loadRun(qint64 runId, HistoryRun *run) const
{
    if (!isOpen())
        return false;
    QSqlQuery query(m_db.connection());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1, seeds, settings FROM runs WHERE id = ?")
                      .arg(QLatin1String(kSummaryColumns)));
    query.addBindValue(runId);
    if (!query.exec())
        return failed(query);
    if (!query.next())
        return false;
    run->summary = summaryFrom(query);
    run->seeds.clear();
    // Text that is not a JSON array gives no seeds, and an element that is not a string gives an
    // empty one.
    const QJsonArray seeds = QJsonDocument::fromJson(query.value(12).toString().toUtf8()).array();
    for (const QJsonValue &seed : seeds)
        run->seeds.append(seed.toString());
    run->settings = HistoryRunSettings::fromJson(
        QJsonDocument::fromJson(query.value(13).toString().toUtf8()).object());
    return true;
}

qint64 HistoryReader::latestResumableRun(bool interruptedOnly) const
{
    if (!isOpen())
        return 0;
    QSqlQuery query(m_db.connection());
    const QString statuses = interruptedOnly ? QStringLiteral("('interrupted')")
                                             : QStringLiteral("('stopped', 'interrupted')");
    if (!query.exec(QStringLiteral("SELECT id FROM runs WHERE status IN %1 ORDER BY id DESC LIMIT 1")
                        .arg(statuses))) {
        failed(query);
        return 0;
    }
    return query.next() ? query.value(0).toLongLong() : 0;
}

quint32 HistoryReader::nextWordId(qint64 runId) const
{
    if (!isOpen())
        return 0;
    QSqlQuery query(m_db.connection());
    query.prepare(QStringLiteral("SELECT max(id) FROM words WHERE id BETWEEN ? AND ?"));
    query.addBindValue(historyFirstRowId(runId));
    query.addBindValue(historyLastRowId(runId));
    // max() over no rows still returns a row, holding NULL, so an empty run is told apart below
    // and not here. A failure also returns 0, but sets lastError().
    if (!query.exec() || !query.next()) {
        failed(query);
        return 0;
    }
    if (query.value(0).isNull())
        return 0;
    return quint32(query.value(0).toLongLong() & 0xffffffffLL) + 1;
}

HistoryWordCursor HistoryReader::words(qint64 runId, bool withHeldEarlier) const
{
    return HistoryWordCursor(this, runId, withHeldEarlier);
}

bool HistoryReader::isHeldByEarlierRun(qint64 runId, const QString &text) const
{
    return isOpen() && probeHeld(runId, text);
}

QVector<bool> HistoryReader::heldByEarlierRun(qint64 runId, const QStringList &texts) const
{
    QVector<bool> held(texts.size(), false);
    if (!isOpen())
        return held;
    QSqlQuery control(m_db.connection());
    // If BEGIN fails, the probes still run, each in a read of its own, and COMMIT is skipped. A
    // probe that fails leaves false in its place.
    const bool inTransaction = control.exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < texts.size(); ++i)
        held[i] = probeHeld(runId, texts.at(i));
    if (inTransaction)
        control.exec(QStringLiteral("COMMIT"));
    return held;
}

bool HistoryReader::probeHeld(qint64 runId, const QString &text) const
{
    // Kept prepared: an export of new words may ask this for every word.
    if (!m_heldQuery) {
        m_heldQuery = std::make_unique<QSqlQuery>(m_db.connection());
        m_heldQuery->setForwardOnly(true);
        m_heldQuery->prepare(QStringLiteral(
            "SELECT 1 FROM text_keys k JOIN words e ON e.id = k.word"
            " WHERE k.text_hash = ? AND k.word < ? AND e.text = ? LIMIT 1"));
    }
    QSqlQuery &query = *m_heldQuery;
    // Bound by position, so each call overwrites the values of the one before in the kept
    // statement. The bound is the run's first rowid, which keeps its own words from counting as
    // held.
    query.bindValue(0, historyTextHash(text));
    query.bindValue(1, historyFirstRowId(runId));
    query.bindValue(2, text);
    if (!query.exec())
        return failed(query);
    const bool held = query.next();
    // Left on its row, the kept statement would hold its read snapshot open between calls and
    // could keep a checkpoint from finishing.
    query.finish();
    return held;
}

QList<qint64> HistoryReader::markAbandonedRuns()
{
    if (!isOpen())
        return {};
    QSqlError error;
    // The scope operator picks the shared function, not this method. The list can be non-empty
    // although an error is set: those runs were marked before the failure.
    const QList<qint64> marked = ::markAbandonedRuns(m_db.connection(), m_db.path(), &error);
    if (error.type() != QSqlError::NoError)
        m_lastError = sqlErrorText(error);
    return marked;
}

// The rows go in one transaction, so a failure there deletes nothing. The file is shrunk only
// after that commit, so false from the later steps, or for a kept run, comes back with the other
// runs already deleted.
bool HistoryReader::deleteRuns(const QList<qint64> &runIds, QString *error)
{
    if (!isOpen()) {
        *error = m_db.errorText();
        return false;
    }
    QSqlQuery control(m_db.connection());
    QSqlQuery status(m_db.connection());
    QSqlQuery dropKeys(m_db.connection());
    QSqlQuery dropWords(m_db.connection());
    QSqlQuery dropRun(m_db.connection());
    status.prepare(QStringLiteral("SELECT status, coalesce(owner, '') FROM runs WHERE id = ?"));
    // The hash narrows the search to matching keys, and the word range keeps those of other runs:
    // if runs 3 and 7 hold the same text, deleting 7 leaves the key of 3.
    dropKeys.prepare(QStringLiteral(
        "DELETE FROM text_keys WHERE text_hash IN"
        " (SELECT text_hash FROM words WHERE id BETWEEN ? AND ?) AND word BETWEEN ? AND ?"));
    dropWords.prepare(QStringLiteral("DELETE FROM words WHERE id BETWEEN ? AND ?"));
    dropRun.prepare(QStringLiteral("DELETE FROM runs WHERE id = ?"));
    // The text is taken before ROLLBACK because the failed query may be control itself, whose
    // error the next exec() replaces.
    const auto stop = [&](const QSqlQuery &query) {
        *error = sqlErrorText(query.lastError());
        control.exec(QStringLiteral("ROLLBACK"));
        return false;
    };

    // Takes the write lock before a status is read, so no other connection can change a run
    // between the check and its deletion.
    if (!control.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return stop(control);
    QStringList kept;
    for (qint64 runId : runIds) {
        status.addBindValue(runId);
        if (!status.exec())
            return stop(status);
        // An id without a row is no error; an id listed twice finds its row gone the second time.
        if (!status.next())
            continue;
        const bool running = status.value(0).toString() == historyStatusText(HistoryRunStatus::Running);
        const QString owner = status.value(1).toString();
        status.finish();
        // A running row whose owner is gone can be deleted without being marked interrupted first.
        if (running && runOwnerState(m_db.path(), owner) != RunOwnerState::Gone) {
            kept.append(QString::number(runId));
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            dropKeys.addBindValue(historyFirstRowId(runId));
            dropKeys.addBindValue(historyLastRowId(runId));
        }
        dropWords.addBindValue(historyFirstRowId(runId));
        dropWords.addBindValue(historyLastRowId(runId));
        dropRun.addBindValue(runId);
        // Keys go before words, since their DELETE looks up the hashes in the words' rows.
        if (!dropKeys.exec())
            return stop(dropKeys);
        if (!dropWords.exec())
            return stop(dropWords);
        if (!dropRun.exec())
            return stop(dropRun);
    }
    if (!control.exec(QStringLiteral("COMMIT")))
        return stop(control);

    // Moves the last pages into the freed ones and cuts the file; the
    // checkpoint carries that into the main file and empties the WAL. A
    // reader elsewhere may hold the checkpoint back: the file then shrinks
    // at a later one, nothing is lost. Qt steps a statement without columns
    // only once, and incremental_vacuum frees one page a step, so it is run
    // once a free page, in one transaction.
    QSqlQuery shrink(m_db.connection());
    if (!shrink.exec(QStringLiteral("PRAGMA freelist_count")) || !shrink.next())
        return stop(shrink);
    const qint64 freePages = shrink.value(0).toLongLong();
    shrink.finish();
    if (freePages > 0) {
        if (!control.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return stop(control);
        for (qint64 page = 0; page < freePages; ++page) {
            if (!shrink.exec(QStringLiteral("PRAGMA incremental_vacuum")))
                return stop(shrink);
            shrink.finish();
        }
        if (!control.exec(QStringLiteral("COMMIT")))
            return stop(control);
    }
    // Comes after the COMMIT because SQLite refuses a checkpoint inside a write transaction of the
    // same connection.
    shrink.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    shrink.finish();
    if (!kept.isEmpty()) {
        *error = QStringLiteral("采集 %1 正在进行，没有删除").arg(kept.join(QStringLiteral("、")));
        return false;
    }
    return true;
}

// Starts one below the first rowid because next() asks for rows above m_after. The run is loaded
// for its start time; if that fails, the first next() returns false and error() stays empty.
HistoryWordCursor::HistoryWordCursor(const HistoryReader *reader, qint64 runId, bool withHeldEarlier)
    : m_reader(reader), m_runId(runId), m_after(historyFirstRowId(runId) - 1),
      m_withHeldEarlier(withHeldEarlier)
{
    HistoryRun run;
    if (reader->loadRun(runId, &run))
        m_startedMs = run.summary.startedMs;
    else
        m_done = true;
}

bool HistoryWordCursor::next(QVector<HistoryStoredWord> *chunk, int maxWords)
{
    chunk->clear();
    if (m_done || !m_reader->isOpen())
        return false;
    QSqlQuery query(m_reader->m_db.connection());
    query.setForwardOnly(true);
    // This placeholder stands in the column list, ahead of those in the joins, so its value has to
    // be bound first.
    const QString held = m_withHeldEarlier ? QStringLiteral(", ") + QLatin1String(kHeldEarlierCondition)
                                           : QString();
    // Parents and roots are stored as numbers within the run, and adding the run's first rowid
    // gives their rows. The LEFT JOINs keep a word that has none, with an empty text for it.
    query.prepare(QStringLiteral(
                      "SELECT w.id, w.text, w.layer, w.parent, w.root, w.found, w.answered,"
                      " p.text, r.text%1"
                      " FROM words w"
                      " LEFT JOIN words p ON p.id = ? + w.parent"
                      " LEFT JOIN words r ON r.id = ? + w.root"
                      " WHERE w.id > ? AND w.id <= ? ORDER BY w.id LIMIT ?")
                      .arg(held));
    const qint64 base = historyFirstRowId(m_runId);
    if (m_withHeldEarlier)
        query.addBindValue(base);
    query.addBindValue(base);
    query.addBindValue(base);
    query.addBindValue(m_after);
    query.addBindValue(historyLastRowId(m_runId));
    // At least 1: with 0 a chunk would be empty while words remain, and a negative LIMIT would
    // fetch the whole rest at once.
    query.addBindValue(qMax(1, maxWords));
    if (!query.exec()) {
        m_error = sqlErrorText(query.lastError());
        m_done = true;
        return false;
    }
    chunk->reserve(qMax(1, maxWords));
    while (query.next()) {
        HistoryStoredWord word;
        const qint64 rowId = query.value(0).toLongLong();
        word.id = quint32(rowId & 0xffffffffLL);
        word.text = query.value(1).toString();
        word.layer = query.value(2).toInt();
        word.parent = numberOrNone(query.value(3));
        word.root = numberOrNone(query.value(4));
        // Stored as an offset from the run's start: start 1000000 and found 2500 give 1002500.
        word.foundMs = m_startedMs + query.value(5).toLongLong();
        word.answered = quint64(query.value(6).toLongLong());
        word.parentText = query.value(7).toString();
        word.rootText = query.value(8).toString();
        if (m_withHeldEarlier)
            word.heldEarlier = query.value(9).toInt() != 0;
        chunk->append(word);
        m_after = rowId;
    }
    // A short chunk is the last one: 40000 words at 16384 come as 16384, 16384 and 7232. With
    // exactly 32768, a third call finds nothing and ends the walk.
    if (chunk->size() < qMax(1, maxWords))
        m_done = true;
    return !chunk->isEmpty();
}
