/*
 * Settles which words of a run are new and closes runs whose program has died. A run's words sit
 * in one range of rowids, so a key below the run's first rowid belongs to an older run. The
 * clean-up lists the running rows first, then gives each run with a vanished owner its own write
 * transaction, so its status, count and keys change together or not at all.
 */
#include "historyqueries.h"

#include "historyschema.h"
#include "runowner.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QVariant>

#include <utility>

namespace {

bool failWith(const QSqlQuery &query, QSqlError *error)
{
    *error = query.lastError();
    return false;
}

} // namespace

// The hash finds candidates and the text comparison decides, since two texts can share a hash. A
// word whose hash is NULL matches nothing and so counts as new.
const char kHeldEarlierCondition[] =
    "EXISTS (SELECT 1 FROM text_keys k JOIN words e ON e.id = k.word"
    " WHERE k.text_hash = w.text_hash AND k.word < ? AND e.text = w.text)";

qint64 countNewWords(QSqlDatabase db, qint64 runId, QSqlError *error)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT count(*) FROM words w WHERE w.id BETWEEN ? AND ? AND NOT ")
                       + QLatin1String(kHeldEarlierCondition))) {
        failWith(query, error);
        return -1;
    }
    // The third value belongs to the appended condition, whose placeholder comes after the range.
    query.addBindValue(historyFirstRowId(runId));
    query.addBindValue(historyLastRowId(runId));
    query.addBindValue(historyFirstRowId(runId));
    if (!query.exec() || !query.next()) {
        failWith(query, error);
        return -1;
    }
    return query.value(0).toLongLong();
}

bool closeRunWords(QSqlDatabase db, qint64 runId, QSqlError *error)
{
    // On a repeat the run's own keys do not lower the count: they start at its first rowid, and
    // the condition looks only below that.
    const qint64 count = countNewWords(db, runId, error);
    if (count < 0)
        return false;
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("UPDATE runs SET new_words = ? WHERE id = ?")))
        return failWith(query, error);
    query.addBindValue(count);
    query.addBindValue(runId);
    if (!query.exec())
        return failWith(query, error);
    // In hash order, so the keys go in as one pass over the table.
    if (!query.prepare(QStringLiteral(
            "INSERT OR IGNORE INTO text_keys(text_hash, word)"
            " SELECT text_hash, id FROM words WHERE id BETWEEN ? AND ? AND text_hash IS NOT NULL"
            " ORDER BY text_hash, id")))
        return failWith(query, error);
    query.addBindValue(historyFirstRowId(runId));
    query.addBindValue(historyLastRowId(runId));
    return query.exec() || failWith(query, error);
}

QList<qint64> markAbandonedRuns(QSqlDatabase db, const QString &databasePath, QSqlError *error)
{
    QList<qint64> marked;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT id, coalesce(owner, '') FROM runs WHERE status = 'running' ORDER BY id"))) {
        failWith(query, error);
        return marked;
    }
    QList<std::pair<qint64, QString>> running;
    while (query.next())
        running.append({query.value(0).toLongLong(), query.value(1).toString()});
    // An open read would pin its snapshot, and BEGIN IMMEDIATE fails on that once another
    // connection has written.
    query.finish();

    QStringList goneOwners;
    QSqlQuery control(db);
    QSqlQuery mark(db);
    mark.prepare(QStringLiteral(
        "UPDATE runs SET status = 'interrupted', owner = NULL WHERE id = ? AND status = 'running'"
        " AND coalesce(owner, '') = ?"));
    for (const auto &run : running) {
        if (runOwnerState(databasePath, run.second) != RunOwnerState::Gone)
            continue;
        // Conditional on what the row says now, not on what was read above:
        // an owner that ended its run meanwhile has already set its status.
        if (!control.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            failWith(control, error);
            return marked;
        }
        mark.addBindValue(run.first);
        mark.addBindValue(run.second);
        const bool ok = mark.exec() || failWith(mark, error);
        // No row changed means the owner ended the run first: nothing is closed and an empty
        // transaction is committed.
        const bool changed = ok && mark.numRowsAffected() > 0;
        if (!ok || (changed && !closeRunWords(db, run.first, error))
            || !control.exec(QStringLiteral("COMMIT"))) {
            // A failed UPDATE or closing has filled *error already; a failed COMMIT has not.
            if (error->type() == QSqlError::NoError)
                *error = control.lastError();
            // Undoes this run only: those committed in earlier rounds stay marked and are returned
            // along with the error.
            control.exec(QStringLiteral("ROLLBACK"));
            return marked;
        }
        if (changed)
            marked.append(run.first);
        if (!goneOwners.contains(run.second))
            goneOwners.append(run.second);
    }
    for (const QString &owner : goneOwners)
        removeRunOwnerFile(databasePath, owner);
    return marked;
}
