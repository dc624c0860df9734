#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

// Queries that the writer, the reader and the schema upgrade share.

// Words of runId that no earlier run (smaller id) holds, among the runs
// whose words are keyed (those that have ended); -1 on error.
qint64 countNewWords(QSqlDatabase db, qint64 runId, QSqlError *error);

// What a run's end adds: its count of new words, then its words' keys in
// text_keys, so that later runs find them. Safe to repeat (a resumed run
// ends again). Call it inside a write transaction.
bool closeRunWords(QSqlDatabase db, qint64 runId, QSqlError *error);

// The SQL condition "a run older than the word's own holds its text", on
// a words row named w; binds one value, the first rowid of w's run.
extern const char kHeldEarlierCondition[];

// Runs left "running" by a program that has died become "interrupted" (and
// are closed as above). Runs of a live program, here or in
// another process, are left alone. Returns the runs it marked.
QList<qint64> markAbandonedRuns(QSqlDatabase db, const QString &databasePath, QSqlError *error);
