#pragma once

#include "historydatabase.h"
#include "historyrun.h"

#include <QList>
#include <QString>
#include <QVector>

#include <memory>

class HistoryReader;
class QSqlQuery;

// A run's words in chunks, in the order of their numbers, so a resume or an
// export of a million words never holds more than one chunk of rows. Each
// chunk is its own query, resuming after the last number seen. Used on the
// reader's thread, and not after the reader is gone.
class HistoryWordCursor
{
public:
    // False when there is nothing more (then chunk is empty) or on error.
    bool next(QVector<HistoryStoredWord> *chunk, int maxWords = 16384);
    QString error() const { return m_error; }

private:
    friend class HistoryReader;
    HistoryWordCursor(const HistoryReader *reader, qint64 runId, bool withHeldEarlier);

    const HistoryReader *m_reader;
    qint64 m_runId;
    qint64 m_after;
    qint64 m_startedMs = 0;
    bool m_withHeldEarlier;
    bool m_done = false;
    QString m_error;
};

// Reads the history for the window's list, a resume and the exports, on
// the thread that made it (a connection of its own). Deleting runs is here
// too, since it is done from the list.
class HistoryReader
{
public:
    explicit HistoryReader(const QString &databasePath);
    ~HistoryReader();

    bool isOpen() const { return m_db.isOpen(); }
    HistoryOpenError error() const { return m_db.error(); }
    QString errorText() const { return m_db.errorText(); }
    QStringList notices() const { return m_db.notices(); }
    QString lastError() const { return m_lastError; } // of the last query that failed

    // Newest first. Figures come from the runs' rows, so the list costs
    // the same with a run of a million words.
    QVector<HistoryRunSummary> listRuns(int limit = -1) const;
    bool loadRun(qint64 runId, HistoryRun *run) const;
    // The newest run that can be resumed (stopped or interrupted; only
    // interrupted with interruptedOnly); 0 when there is none.
    qint64 latestResumableRun(bool interruptedOnly = false) const;
    // One above the highest word number stored for the run (0 for none):
    // where a resumed run's new numbers may start.
    quint32 nextWordId(qint64 runId) const;

    // withHeldEarlier fills HistoryStoredWord::heldEarlier (an index probe
    // a word), for exports of new words only.
    HistoryWordCursor words(qint64 runId, bool withHeldEarlier = false) const;
    // Whether a run older than runId holds exactly this text. A run's words
    // count from its end on (or from when it was found interrupted).
    bool isHeldByEarlierRun(qint64 runId, const QString &text) const;
    // The same for many texts in one read transaction: a probe on its own
    // pays SQLite's file locking each time, several times the probe.
    QVector<bool> heldByEarlierRun(qint64 runId, const QStringList &texts) const;

    // See markAbandonedRuns in historyqueries.h.
    QList<qint64> markAbandonedRuns();
    // Deletes the runs and their words, then gives the space back to the
    // file system. A run that a live program is still writing is kept and
    // named in *error; the rest are deleted all the same.
    bool deleteRuns(const QList<qint64> &runIds, QString *error);

private:
    friend class HistoryWordCursor;
    bool failed(const QSqlQuery &query) const;
    bool probeHeld(qint64 runId, const QString &text) const;

    HistoryDatabase m_db;
    mutable QString m_lastError;
    // After m_db: a statement goes before its connection.
    mutable std::unique_ptr<QSqlQuery> m_heldQuery;
};
