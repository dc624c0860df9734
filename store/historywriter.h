#pragma once

#include "historyrun.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

// Names a run between the caller and the writer. Handed out at once, before
// the run has a row (and an id) in the file, so a caller never waits for
// the database.
using HistoryTicket = qint64;

// Writes runs and their words into the history file from one thread of its
// own with its own connection. Any thread may hand it records; they go
// through a bounded queue and never touch the database themselves.
//
// The writer commits a transaction at most commitIntervalMs +
// applyLimitMs after a record arrived (200 ms with the defaults), and at
// once when a run ends or flush() is called. Records of one thread are
// written in the order they were handed over and each commit takes a
// prefix of the queue, so a caller that hands a fetch's new words before
// marking the fetched word answered never leaves an answered word whose
// children are missing.
//
// When the queue is full a caller waits for room, at most fullWaitMs;
// when that is not enough (the disk is far too slow, another program holds
// the file), or a write fails (disk full, the file gone bad), the writer
// stops for good: failed() says why, once, what was committed stays, and
// every later record is dropped at once, so the harvest goes on in memory.
// Stopping instead of skipping records keeps the file a consistent prefix
// of the run that a resume can trust.
//
// At start it marks runs whose program has died as interrupted (see
// runowner.h for how a live program elsewhere is told apart). Runs still
// open when the writer is destroyed are marked interrupted too.
class HistoryWriter : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        int queueRecords = 1 << 17;          // records waiting to be written
        qint64 queueBytes = 32 << 20;        // what they hold, texts included
        int commitIntervalMs = 100;          // the oldest record waits this long for company
        int applyLimitMs = 100;              // one transaction takes records this long at most
        int fullWaitMs = 250;                // a caller's longest wait for room
        int cacheKiB = 32 << 10;             // SQLite page cache of the writer's connection
        int busyTimeoutMs = 5000;            // waiting for another program's write
    };

    explicit HistoryWriter(const QString &databasePath, QObject *parent = nullptr);
    HistoryWriter(const QString &databasePath, const Limits &limits, QObject *parent = nullptr);
    ~HistoryWriter() override; // writes what is queued, then stops

    // Opens the file on the writer thread. Connect to the signals first.
    void start();

    // Thread-safe; none waits for the database, only (at most fullWaitMs)
    // for room in a full queue.
    HistoryTicket startRun(const HistoryRunStart &start);
    // A stopped or interrupted run goes on under a new ticket; runRefused()
    // when it does not exist or is not resumable. Hand over only the words
    // found after the resume, numbered from HistoryReader::nextWordId() on
    // (a number already stored is ignored, keeping its first row).
    HistoryTicket resumeRun(qint64 runId);
    void addWord(HistoryTicket run, const HistoryWord &word);
    void addWords(HistoryTicket run, const QVector<HistoryWord> &words);
    // sourceIndex: the source's place in the run's sourceOrder (0 to 63).
    void markAnswered(HistoryTicket run, quint32 wordId, int sourceIndex);
    void setLayer(HistoryTicket run, int layer);
    void setTotals(HistoryTicket run, qint64 requests, qint64 failures);
    void endRun(HistoryTicket run, HistoryRunStatus status);

    // Waits until everything handed over before the call is committed.
    // False on time-out, or when the writer has stopped.
    bool flush(int timeoutMs);

    // The run's id in the file; 0 until its row is committed.
    qint64 runId(HistoryTicket run) const;
    bool isWriting() const;
    QString failure() const;     // why it stopped; empty while writing
    QStringList notices() const; // what open() said (a file set aside, an upgrade)
    QString databasePath() const;

signals:
    void notice(const QString &line);
    void failed(const QString &reason); // once
    void runStored(qint64 ticket, qint64 runId);
    void runRefused(qint64 ticket, const QString &reason);
    // A run ended and its new words were counted.
    void runClosed(qint64 runId, qint64 words, qint64 newWords);
    // Runs of dead programs found at start.
    void abandonedRunsMarked(const QList<qint64> &runIds);

private:
    class Worker;
    friend class Worker;
    struct Record;
    void push(Record &&record);
    void fail(const QString &reason);

    std::unique_ptr<Worker> d;
};
