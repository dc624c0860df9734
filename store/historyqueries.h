#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

// Queries that the writer, the reader and the schema upgrade share.

// Words of runId that no earlier run (smaller id) holds; -1 on error.
qint64 countNewWords(QSqlDatabase db, qint64 runId, QSqlError *error);
// The same, stored in the run's row.
bool storeNewWordCount(QSqlDatabase db, qint64 runId, QSqlError *error);

// Runs left "running" by a program that has died become "interrupted" (and
// get their count of new words). Runs of a live program, here or in
// another process, are left alone. Returns the runs it marked.
QList<qint64> markAbandonedRuns(QSqlDatabase db, const QString &databasePath, QSqlError *error);
