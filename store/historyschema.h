#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringView>

// The layout of the history database and the steps that build it. A new
// file goes through every step from 1, an old one through the steps it has
// not had yet; the version reached is kept in the meta table.
//
// Version 1: meta, runs, words (rowid = run id × 2^32 + word number).
// Version 2: words.text_hash, the table text_keys and runs.new_words, so
// that "held by an earlier run" is a key probe instead of a scan.
constexpr int kHistorySchemaVersion = 2;

extern const QString kSchemaVersionKey; // "schema_version" in meta

// A word's number within its run sits in the low 32 bits of its rowid.
inline qint64 historyWordRowId(qint64 runId, quint32 wordId)
{
    return (runId << 32) | qint64(wordId);
}
inline qint64 historyFirstRowId(qint64 runId) { return runId << 32; }
inline qint64 historyLastRowId(qint64 runId) { return (runId << 32) | 0xffffffffLL; }

// FNV-1a over the UTF-16 code units, folded to a signed 32-bit number so
// that SQLite keeps it in 4 bytes. Stored in the file: never change it.
qint32 historyTextHash(QStringView text);

// Runs step `version` (1 to kHistorySchemaVersion) on db, inside the
// caller's write transaction. False with *error on failure.
bool applyHistorySchemaStep(QSqlDatabase db, int version, QSqlError *error);
