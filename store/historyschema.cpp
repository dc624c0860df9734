#include "historyschema.h"

#include "historyqueries.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

const QString kSchemaVersionKey = QStringLiteral("schema_version");

namespace {

// Version 1. Words are the bulk (a million a run, hundreds of runs), so a
// word row is small: its key is the rowid itself (run and number in one
// integer, no separate index, rows of a run side by side), parent and root
// are numbers within the run, the time is an offset from the run's start,
// and the answered mask is 0 (no bytes) until a source answers.
const char *const kStep1[] = {
    "CREATE TABLE meta ("
    " key TEXT PRIMARY KEY NOT NULL,"
    " value"
    ") WITHOUT ROWID",
    "CREATE TABLE runs ("
    " id INTEGER PRIMARY KEY,"
    " started INTEGER NOT NULL,"   // ms since 1970 UTC
    " ended INTEGER,"              // ms; NULL until the run ends
    " updated INTEGER NOT NULL,"   // ms of the last write for it
    " status TEXT NOT NULL CHECK (status IN ('running','finished','stopped','interrupted')),"
    " owner TEXT,"                 // the writer that holds it while running
    " seed_count INTEGER NOT NULL,"
    " seed_preview TEXT NOT NULL," // the first seeds, one a line
    " seeds TEXT NOT NULL,"        // JSON array
    " settings TEXT NOT NULL,"     // JSON object
    " current_layer INTEGER NOT NULL DEFAULT 1,"
    " words INTEGER NOT NULL DEFAULT 0,"
    " requests INTEGER NOT NULL DEFAULT 0,"
    " failures INTEGER NOT NULL DEFAULT 0"
    ")",
    "CREATE TABLE words ("
    " id INTEGER PRIMARY KEY,"     // run id * 2^32 + the word's number in the run
    " text TEXT NOT NULL,"
    " layer INTEGER NOT NULL,"
    " parent INTEGER,"             // number of the parent in the same run; NULL at a chain's top
    " root INTEGER,"               // number of the seed at the top of the chain
    " found INTEGER NOT NULL,"     // ms after the run's start
    " answered INTEGER NOT NULL DEFAULT 0" // bit i: source i of the run's sourceOrder answered
    ")",
};

// Version 2: what "held by an earlier run" needs. Each word gets a 4-byte
// hash of its text, and text_keys lists (hash, word) for the words of
// every run that has ended. An index on the text would repeat every text
// (about 20 bytes a word); a key is about 16 and the probe compares the
// text of the few rows it finds. The keys are not an index on words
// because an index is written as the words come, at random places: at a
// million words that rewrote most of its pages every commit (about 2.8 KB
// of disk writes a word, a third of the writer's speed). A run's keys go
// in at its end instead, in hash order, in one pass.
const char *const kStep2[] = {
    "ALTER TABLE words ADD COLUMN text_hash INTEGER",
    "ALTER TABLE runs ADD COLUMN new_words INTEGER",
    "CREATE TABLE text_keys ("
    " text_hash INTEGER NOT NULL,"
    " word INTEGER NOT NULL,"      // the word's rowid
    " PRIMARY KEY (text_hash, word)"
    ") WITHOUT ROWID",
};

bool run(QSqlQuery &query, const QString &sql, QSqlError *error)
{
    if (query.exec(sql))
        return true;
    *error = query.lastError();
    return false;
}

template <std::size_t N>
bool runAll(QSqlDatabase db, const char *const (&statements)[N], QSqlError *error)
{
    QSqlQuery query(db);
    for (const char *sql : statements)
        if (!run(query, QString::fromLatin1(sql), error))
            return false;
    return true;
}

// Words stored before version 2 get their hash; a chunk at a time so the
// memory stays small on a large file.
bool fillTextHashes(QSqlDatabase db, QSqlError *error)
{
    constexpr int kChunk = 8192;
    QSqlQuery select(db);
    QSqlQuery update(db);
    if (!select.prepare(QStringLiteral(
            "SELECT id, text FROM words WHERE id > ? ORDER BY id LIMIT ?"))
        || !update.prepare(QStringLiteral("UPDATE words SET text_hash = ? WHERE id = ?"))) {
        *error = select.lastError().type() != QSqlError::NoError ? select.lastError()
                                                                 : update.lastError();
        return false;
    }
    qint64 after = -1;
    for (;;) {
        select.addBindValue(after);
        select.addBindValue(kChunk);
        if (!select.exec()) {
            *error = select.lastError();
            return false;
        }
        QVector<QPair<qint64, qint32>> rows;
        while (select.next())
            rows.append({select.value(0).toLongLong(), historyTextHash(select.value(1).toString())});
        select.finish();
        if (rows.isEmpty())
            return true;
        for (const auto &row : rows) {
            update.addBindValue(row.second);
            update.addBindValue(row.first);
            if (!update.exec()) {
                *error = update.lastError();
                return false;
            }
        }
        after = rows.constLast().first;
    }
}

// Runs that had ended before the upgrade get their keys and their count
// of new words, oldest first, as their ends would have done.
bool keyOldRuns(QSqlDatabase db, QSqlError *error)
{
    QSqlQuery query(db);
    if (!run(query, QStringLiteral("SELECT id FROM runs WHERE status <> 'running' ORDER BY id"), error))
        return false;
    QList<qint64> runs;
    while (query.next())
        runs.append(query.value(0).toLongLong());
    query.finish();
    for (qint64 runId : runs)
        if (!closeRunWords(db, runId, error))
            return false;
    return true;
}

} // namespace

qint32 historyTextHash(QStringView text)
{
    quint32 hash = 2166136261u;
    for (QChar c : text) {
        hash ^= c.unicode();
        hash *= 16777619u;
    }
    return qint32(hash);
}

bool applyHistorySchemaStep(QSqlDatabase db, int version, QSqlError *error)
{
    switch (version) {
    case 1:
        return runAll(db, kStep1, error);
    case 2:
        return runAll(db, kStep2, error) && fillTextHashes(db, error) && keyOldRuns(db, error);
    default:
        *error = QSqlError(QString(), QStringLiteral("no schema step %1").arg(version),
                           QSqlError::UnknownError);
        return false;
    }
}
