/*
 * Takes the words and events of runs from callers and writes them to SQLite on a thread of its
 * own. The recording methods only build a Record and push it into a bounded queue; the worker
 * takes records in chunks, applies them inside one transaction and announces stored runs once it
 * is committed. Callers name a run by a ticket, handed out at once, because the row id exists only
 * after the insert. The first failure is final: it sets a flag shared by both sides, and from then
 * on records are dropped.
 */
#include "historywriter.h"

#include "historydatabase.h"
#include "historyqueries.h"
#include "historyqueue.h"
#include "historyschema.h"
#include "runowner.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <mutex>
#include <thread>

// One shape for every kind of event; number, a and b change meaning with kind, and fields a kind
// does not use keep their defaults.
struct HistoryWriter::Record
{
    enum Kind : quint8 { Start, Resume, Word, Answered, Layer, Totals, End };
    Kind kind = Word;
    qint32 number = 0; // a word's layer, the run's layer, a source index, a status
    HistoryTicket ticket = 0;
    quint32 id = 0;
    quint32 parent = HistoryWord::kNone;
    quint32 root = HistoryWord::kNone;
    qint64 a = 0; // when it was handed over (ms); requests; the run to resume
    qint64 b = 0; // failures
    QString text;
    std::shared_ptr<const HistoryRunStart> start;
};

namespace {

// Records taken from the queue per step of a transaction.
constexpr std::size_t kChunk = 4096;

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

QVariant nullableNumber(quint32 value)
{
    return value == HistoryWord::kNone ? QVariant(QVariant::LongLong) : QVariant(qint64(value));
}

// Qt binds a null string as SQL NULL; the history's texts are never NULL,
// and an empty seed (an empty line of seeds) is a word like any other.
QString notNull(const QString &text)
{
    return text.isNull() ? QString(QLatin1String("")) : text;
}

QString seedPreview(const QStringList &seeds)
{
    QStringList preview;
    for (const QString &seed : seeds.mid(0, kSeedPreviewCount))
        preview.append(seed.left(kSeedPreviewLength));
    return notNull(preview.join(QLatin1Char('\n')));
}

} // namespace

class HistoryWriter::Worker
{
public:
    // What a queued record holds in memory.
    struct RecordCost
    {
        std::size_t operator()(const Record &record) const
        {
            return sizeof(Record) + std::size_t(record.text.size()) * sizeof(QChar);
        }
    };

    Worker(HistoryWriter *writer, const QString &databasePath, const Limits &given)
        : owner(writer), path(databasePath), limits(given),
          queue(std::size_t(qMax(1, given.queueRecords)), std::size_t(qMax<qint64>(1, given.queueBytes)))
    {
    }

    void run();

    HistoryWriter *const owner;
    const QString path;
    const Limits limits;
    BoundedQueue<Record, RecordCost> queue;
    // Read by callers and the worker without the mutex; fail() sets it once and nothing clears it.
    std::atomic<bool> failed{false};
    std::atomic<qint64> nextTicket{1};
    std::thread thread;

    mutable std::mutex stateMutex; // guards the three below
    QString failure;
    QStringList notices;
    QHash<HistoryTicket, qint64> runIds;

private:
    struct RunState
    {
        qint64 runId = 0;
        qint64 startedMs = 0;
        bool open = false; // started or resumed here and not ended
    };
    // Sums up what one transaction changes in a run's row, so that a thousand words cost one
    // UPDATE of runs and not a thousand. A layer of 0 means no change, as the statement takes the
    // maximum; totals tells reported zeros from no report.
    struct RunDelta
    {
        qint64 words = 0;
        int layer = 0;
        bool totals = false;
        qint64 requests = 0;
        qint64 failures = 0;
    };
    struct Ending
    {
        qint64 runId;
        HistoryRunStatus status;
    };

    bool prepareStatements();
    bool writeOneTransaction();
    bool apply(const Record &record);
    bool applyStart(const Record &record);
    bool applyResume(const Record &record);
    bool writePending();
    bool closeOpenRuns();
    void dropQueued();
    bool sqlFailed(const QSqlQuery &query);
    bool sqlFailed(const QSqlError &error);
    RunState *stateOf(HistoryTicket ticket);

    HistoryDatabase db;
    std::unique_ptr<RunOwnerLock> ownerLock;
    QString ownerToken;
    QSqlQuery insertRun, resumeRun, startedOf, insertWord, answer, delta, totals, endRun;
    QHash<HistoryTicket, RunState> runs;

    // What one transaction collects besides the word rows.
    QHash<qint64, qint64> answered; // rowid -> mask
    QHash<qint64, RunDelta> deltas;   // run id -> changes
    QList<Ending> endings;
    QList<std::pair<HistoryTicket, qint64>> stored;
    QList<std::pair<HistoryTicket, QString>> refused;
};

HistoryWriter::HistoryWriter(const QString &databasePath, QObject *parent)
    : HistoryWriter(databasePath, Limits(), parent)
{
}

HistoryWriter::HistoryWriter(const QString &databasePath, const Limits &limits, QObject *parent)
    : QObject(parent), d(new Worker(this, databasePath, limits))
{
    // abandonedRunsMarked carries this type from the worker thread, and a queued connection needs
    // it registered.
    qRegisterMetaType<QList<qint64>>("QList<qint64>");
}

// The join waits for run() to leave its loop, close open runs and release the database; a
// std::thread destroyed while still joinable would end the program. A writer that was not started
// has nothing to join.
HistoryWriter::~HistoryWriter()
{
    d->queue.stop();
    if (d->thread.joinable())
        d->thread.join();
}

void HistoryWriter::start()
{
    if (!d->thread.joinable())
        d->thread = std::thread([this] { d->run(); });
}

// Returns before anything is stored. Seeds and settings are copied, so the caller may change its
// own at once. The row id comes later, through runStored or runId().
HistoryTicket HistoryWriter::startRun(const HistoryRunStart &start)
{
    Record record;
    record.kind = Record::Start;
    record.ticket = d->nextTicket.fetch_add(1);
    auto copy = std::make_shared<HistoryRunStart>(start);
    if (copy->startedMs <= 0)
        copy->startedMs = nowMs();
    record.start = std::move(copy);
    const HistoryTicket ticket = record.ticket;
    push(std::move(record));
    return ticket;
}

HistoryTicket HistoryWriter::resumeRun(qint64 runId)
{
    Record record;
    record.kind = Record::Resume;
    record.ticket = d->nextTicket.fetch_add(1);
    record.a = runId;
    const HistoryTicket ticket = record.ticket;
    push(std::move(record));
    return ticket;
}

void HistoryWriter::addWord(HistoryTicket run, const HistoryWord &word)
{
    if (d->failed.load(std::memory_order_acquire))
        return;
    Record record;
    record.kind = Record::Word;
    record.ticket = run;
    record.id = word.id;
    record.parent = word.parent;
    record.root = word.root;
    record.number = word.layer;
    record.a = nowMs();
    record.text = word.text;
    push(std::move(record));
}

void HistoryWriter::addWords(HistoryTicket run, const QVector<HistoryWord> &words)
{
    for (const HistoryWord &word : words)
        addWord(run, word);
}

void HistoryWriter::markAnswered(HistoryTicket run, quint32 wordId, int sourceIndex)
{
    // The index becomes a bit in a 64-bit mask: 0 to 63 fit, and shifting by 64 would be
    // undefined.
    if (sourceIndex < 0 || sourceIndex >= kMaxHistorySources)
        return;
    Record record;
    record.kind = Record::Answered;
    record.ticket = run;
    record.id = wordId;
    record.number = sourceIndex;
    push(std::move(record));
}

void HistoryWriter::setLayer(HistoryTicket run, int layer)
{
    Record record;
    record.kind = Record::Layer;
    record.ticket = run;
    record.number = layer;
    push(std::move(record));
}

// Both figures are totals so far, not increments: the last pair before a commit replaces what the
// row holds.
void HistoryWriter::setTotals(HistoryTicket run, qint64 requests, qint64 failures)
{
    Record record;
    record.kind = Record::Totals;
    record.ticket = run;
    record.a = requests;
    record.b = failures;
    push(std::move(record));
}

void HistoryWriter::endRun(HistoryTicket run, HistoryRunStatus status)
{
    Record record;
    record.kind = Record::End;
    record.ticket = run;
    record.number = int(status);
    record.a = nowMs();
    push(std::move(record));
    d->queue.hurry();
}

// Waits for the records pushed before the call, not for later ones. Without a worker thread nobody
// would empty the queue, so it returns false at once.
bool HistoryWriter::flush(int timeoutMs)
{
    if (d->failed.load(std::memory_order_acquire) || !d->thread.joinable())
        return false;
    const bool done = d->queue.waitDone(d->queue.pushedCount(), std::chrono::milliseconds(timeoutMs));
    // Records dropped or rolled back also count as done, so a finished wait proves nothing until
    // the flag is checked again.
    return done && !d->failed.load(std::memory_order_acquire);
}

// 0 while the start or resume is not committed, and for a refused or unknown ticket.
qint64 HistoryWriter::runId(HistoryTicket run) const
{
    std::lock_guard<std::mutex> lock(d->stateMutex);
    return d->runIds.value(run, 0);
}

bool HistoryWriter::isWriting() const
{
    return !d->failed.load(std::memory_order_acquire);
}

QString HistoryWriter::failure() const
{
    std::lock_guard<std::mutex> lock(d->stateMutex);
    return d->failure;
}

QStringList HistoryWriter::notices() const
{
    std::lock_guard<std::mutex> lock(d->stateMutex);
    return d->notices;
}

QString HistoryWriter::databasePath() const
{
    return d->path;
}

// A full queue makes the caller wait, up to fullWaitMs, so a short stall of the disk only slows
// the caller. When the time is up the history is given up, not the caller: fail() ends the
// writing.
void HistoryWriter::push(Record &&record)
{
    if (d->failed.load(std::memory_order_acquire))
        return;
    const auto result = d->queue.push(std::move(record), std::chrono::milliseconds(d->limits.fullWaitMs));
    if (result == BoundedQueue<Record, Worker::RecordCost>::Push::TimedOut)
        fail(QStringLiteral("写入跟不上采集：等了 %1 毫秒，待写的记录仍然满了").arg(d->limits.fullWaitMs));
}

// May come from a caller's thread or the worker. The exchange lets only the first reason through,
// so failed is emitted once. The reason is stored before the signal, and the mutex is released by
// then, because a directly connected slot may call failure(), which takes it again.
void HistoryWriter::fail(const QString &reason)
{
    if (d->failed.exchange(true, std::memory_order_acq_rel))
        return;
    {
        std::lock_guard<std::mutex> lock(d->stateMutex);
        d->failure = reason;
    }
    d->queue.close();
    emit failed(reason);
}

// Body of the worker thread. Whatever fails in the set-up, the loop below still runs, so that
// queued records are dropped and counted and nobody waits for them in vain.
void HistoryWriter::Worker::run()
{
    HistoryDatabase::Options options;
    options.cacheKiB = limits.cacheKiB;
    options.busyTimeoutMs = limits.busyTimeoutMs;
    const bool opened = db.open(path, options);
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        notices = db.notices();
    }
    for (const QString &line : db.notices())
        emit owner->notice(line);

    if (!opened) {
        owner->fail(db.errorText());
    } else {
        ownerLock = std::make_unique<RunOwnerLock>(db.path());
        if (!ownerLock->isHeld()) {
            owner->fail(QStringLiteral("无法在 %1 旁建立锁文件（%2）").arg(db.path(), ownerLock->error()));
        } else {
            ownerToken = ownerLock->token();
            // Not being able to check (another program holds the file
            // long) does not stop the writing; the next start checks again.
            QSqlError error;
            const QList<qint64> marked = markAbandonedRuns(db.connection(), db.path(), &error);
            if (!marked.isEmpty())
                emit owner->abandonedRunsMarked(marked);
            if (error.type() != QSqlError::NoError) {
                const QString line = QStringLiteral("历史库 %1：没能检查上次没有正常结束的采集（%2）")
                                         .arg(db.path(), sqlErrorText(error));
                {
                    std::lock_guard<std::mutex> lock(stateMutex);
                    notices.append(line);
                }
                emit owner->notice(line);
            }
            if (!prepareStatements())
                owner->fail(QStringLiteral("历史库 %1 停止写入：无法准备语句").arg(db.path()));
        }
    }

    const auto interval = std::chrono::milliseconds(qMax(1, limits.commitIntervalMs));
    // Half the queue's limit, leaving room for callers while a transaction runs; a limit of 1
    // would give 0 and is raised to 1.
    const std::size_t highWater = std::size_t(qMax(1, limits.queueRecords / 2));
    while (queue.waitForBatch(interval, highWater)) {
        if (failed.load(std::memory_order_acquire))
            dropQueued();
        else
            writeOneTransaction();
    }
    if (!failed.load(std::memory_order_acquire))
        closeOpenRuns();
    // Statements go before the connection they belong to.
    insertRun = resumeRun = startedOf = insertWord = answer = delta = totals = endRun = QSqlQuery();
    db.close();
    // Released last, so that the token is held for as long as the connection could write under it.
    ownerLock.reset();
}

bool HistoryWriter::Worker::prepareStatements()
{
    const QSqlDatabase c = db.connection();
    const auto make = [&c](QSqlQuery &query, const char *sql) {
        query = QSqlQuery(c);
        return query.prepare(QString::fromLatin1(sql));
    };
    // Several rules live in the SQL itself. resumeRun checks the status and claims the run in one
    // UPDATE, so no other program can slip in between. insertWord ignores a rowid that exists,
    // which keeps the first version of a word handed over twice. delta takes the larger layer, so
    // current_layer does not go back: 3 stays 3 when 2 arrives. endRun asks for the owner too, and
    // leaves alone a run that another writer holds.
    return make(insertRun,
                "INSERT INTO runs(started, updated, status, owner, seed_count, seed_preview, seeds,"
                " settings, current_layer) VALUES (?, ?, 'running', ?, ?, ?, ?, ?, 1)")
        && make(resumeRun,
                "UPDATE runs SET status = 'running', owner = ?, ended = NULL, updated = ?"
                " WHERE id = ? AND status IN ('stopped', 'interrupted')")
        && make(startedOf, "SELECT started, status FROM runs WHERE id = ?")
        && make(insertWord,
                "INSERT OR IGNORE INTO words(id, text, layer, parent, root, found, text_hash)"
                " VALUES (?, ?, ?, ?, ?, ?, ?)")
        && make(answer, "UPDATE words SET answered = answered | ? WHERE id = ?")
        && make(delta,
                "UPDATE runs SET words = words + ?, current_layer = max(current_layer, ?), updated = ?"
                " WHERE id = ?")
        && make(totals, "UPDATE runs SET requests = ?, failures = ? WHERE id = ?")
        && make(endRun,
                "UPDATE runs SET status = ?, ended = ?, updated = ?, owner = NULL"
                " WHERE id = ? AND owner = ?");
}

void HistoryWriter::Worker::dropQueued()
{
    std::vector<Record> batch;
    std::size_t taken;
    while ((taken = queue.take(batch, kChunk)) > 0) {
        batch.clear();
        queue.markDone(taken);
    }
}

bool HistoryWriter::Worker::sqlFailed(const QSqlQuery &query)
{
    return sqlFailed(query.lastError());
}

bool HistoryWriter::Worker::sqlFailed(const QSqlError &error)
{
    QString reason = sqlErrorText(error);
    if (classifySqlError(error, db.path()) == HistorySqlFault::Full)
        reason = QStringLiteral("磁盘已满（%1）").arg(reason);
    owner->fail(QStringLiteral("历史库 %1 停止写入：%2").arg(db.path(), reason));
    return false;
}

// Null for a ticket that is unknown, refused or ended. The pointer leads into the hash, so use it
// before the next insert into runs.
HistoryWriter::Worker::RunState *HistoryWriter::Worker::stateOf(HistoryTicket ticket)
{
    const auto it = runs.find(ticket);
    return it == runs.end() || !it->open ? nullptr : &*it;
}

// One round: take the write lock, apply chunks of records, write what they add up to, commit, then
// tell the outside. A failure after the lock is taken rolls the whole round back and has already
// been reported through fail().
bool HistoryWriter::Worker::writeOneTransaction()
{
    QSqlQuery control(db.connection());
    // IMMEDIATE takes SQLite's write lock before a record leaves the queue. A plain BEGIN would
    // take it at the first write, when the records have already been taken out.
    if (!control.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        // Another program kept the write lock past the busy time-out: the
        // records stay queued and the next round tries again; callers
        // only wait once the queue is full. Not when closing, which must
        // end.
        if (classifySqlError(control.lastError()) == HistorySqlFault::Busy && !queue.isStopping()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return true;
        }
        return sqlFailed(control);
    }
    // A caller gave up on the history while this waited for the lock:
    // nothing after that moment is written.
    if (failed.load(std::memory_order_acquire)) {
        control.exec(QStringLiteral("ROLLBACK"));
        dropQueued();
        return false;
    }

    QElapsedTimer clock;
    clock.start();
    std::uint64_t applied = 0;
    std::vector<Record> batch;
    batch.reserve(kChunk);
    bool ok = true;
    // Runs at least once and looks at the clock only between chunks: 10000 queued records go as
    // 4096, 4096 and 1808 in one commit if time allows. The limit keeps a steady stream of records
    // from holding the transaction open for ever.
    do {
        batch.clear();
        applied += queue.take(batch, kChunk);
        for (const Record &record : batch) {
            if (!apply(record)) {
                ok = false;
                break;
            }
        }
    } while (ok && !queue.isEmpty() && clock.elapsed() < limits.applyLimitMs);

    if (ok)
        ok = !failed.load(std::memory_order_acquire) && writePending();
    if (ok && !control.exec(QStringLiteral("COMMIT")))
        ok = sqlFailed(control);
    if (!ok) {
        control.exec(QStringLiteral("ROLLBACK"));
        answered.clear();
        deltas.clear();
        endings.clear();
        stored.clear();
        refused.clear();
        // The count includes records taken but not applied, since waiters compare it with what was
        // pushed.
        queue.markDone(applied);
        return false;
    }

    {
        std::lock_guard<std::mutex> lock(stateMutex);
        for (const auto &entry : stored)
            runIds.insert(entry.first, entry.second);
    }
    for (const auto &entry : stored)
        emit owner->runStored(entry.first, entry.second);
    for (const auto &entry : refused)
        emit owner->runRefused(entry.first, entry.second);
    stored.clear();
    refused.clear();

    const QList<Ending> ended = endings;
    endings.clear();
    for (const Ending &ending : ended) {
        QSqlQuery figures(db.connection());
        figures.prepare(QStringLiteral("SELECT words, new_words FROM runs WHERE id = ?"));
        figures.addBindValue(ending.runId);
        if (figures.exec() && figures.next())
            emit owner->runClosed(ending.runId, figures.value(0).toLongLong(), figures.value(1).toLongLong());
    }
    // Last, so that flush() returns only when the ids are known and the signals sent.
    queue.markDone(applied);
    return true;
}

// False means an SQL failure and ends the round; a record for a ticket without an open run is
// skipped with true. Word rows are written right away, while masks, counters and endings are
// gathered for writePending().
bool HistoryWriter::Worker::apply(const Record &record)
{
    switch (record.kind) {
    case Record::Start:
        return applyStart(record);
    case Record::Resume:
        return applyResume(record);
    case Record::Word: {
        RunState *state = stateOf(record.ticket);
        if (!state)
            return true;
        // Run 3, word 5 becomes 3 × 2^32 + 5 = 12884901893.
        insertWord.bindValue(0, historyWordRowId(state->runId, record.id));
        // A NULL here would break NOT NULL, and INSERT OR IGNORE would then skip the word without
        // an error.
        insertWord.bindValue(1, notNull(record.text));
        insertWord.bindValue(2, record.number);
        insertWord.bindValue(3, nullableNumber(record.parent));
        insertWord.bindValue(4, nullableNumber(record.root));
        // Started at 1000 and handed over at 1250 gives 250; a clock set back gives 0 and not a
        // negative offset.
        insertWord.bindValue(5, qMax<qint64>(0, record.a - state->startedMs));
        insertWord.bindValue(6, historyTextHash(record.text));
        if (!insertWord.exec())
            return sqlFailed(insertWord);
        // An ignored duplicate affects no row, so the run's word count is not raised twice.
        if (insertWord.numRowsAffected() > 0)
            ++deltas[state->runId].words;
        return true;
    }
    case Record::Answered: {
        RunState *state = stateOf(record.ticket);
        if (state) {
            // Answers add up: sources 0 and 3 give 1 | 8 = 9. The shift is unsigned because source
            // 63 uses the sign bit of the stored number.
            answered[historyWordRowId(state->runId, record.id)] |= qint64(quint64(1) << record.number);
            // Creates an empty delta if there is none, so that the run's updated time moves even
            // when only answers came in.
            deltas[state->runId];
        }
        return true;
    }
    case Record::Layer:
        if (RunState *state = stateOf(record.ticket)) {
            RunDelta &change = deltas[state->runId];
            change.layer = qMax(change.layer, record.number);
        }
        return true;
    case Record::Totals:
        if (RunState *state = stateOf(record.ticket)) {
            RunDelta &change = deltas[state->runId];
            change.totals = true;
            change.requests = record.a;
            change.failures = record.b;
        }
        return true;
    case Record::End:
        if (RunState *state = stateOf(record.ticket)) {
            endings.append({state->runId, HistoryRunStatus(record.number)});
            deltas[state->runId];
            // Closed at once, though the row changes only in writePending(): records behind this
            // one in the same batch are already ignored.
            state->open = false;
        }
        return true;
    }
    return true;
}

bool HistoryWriter::Worker::applyStart(const Record &record)
{
    const HistoryRunStart &start = *record.start;
    insertRun.bindValue(0, start.startedMs);
    insertRun.bindValue(1, start.startedMs);
    insertRun.bindValue(2, ownerToken);
    insertRun.bindValue(3, start.seeds.size());
    insertRun.bindValue(4, seedPreview(start.seeds));
    insertRun.bindValue(5, QString::fromUtf8(
                               QJsonDocument(QJsonArray::fromStringList(start.seeds)).toJson(QJsonDocument::Compact)));
    insertRun.bindValue(6, QString::fromUtf8(QJsonDocument(start.settings.toJson()).toJson(QJsonDocument::Compact)));
    if (!insertRun.exec())
        return sqlFailed(insertRun);
    const qint64 runId = insertRun.lastInsertId().toLongLong();
    runs.insert(record.ticket, {runId, start.startedMs, true});
    stored.append({record.ticket, runId});
    return true;
}

bool HistoryWriter::Worker::applyResume(const Record &record)
{
    const qint64 runId = record.a;
    resumeRun.bindValue(0, ownerToken);
    resumeRun.bindValue(1, nowMs());
    resumeRun.bindValue(2, runId);
    if (!resumeRun.exec())
        return sqlFailed(resumeRun);
    const bool resumed = resumeRun.numRowsAffected() > 0;
    startedOf.bindValue(0, runId);
    if (!startedOf.exec())
        return sqlFailed(startedOf);
    const bool exists = startedOf.next();
    // The original start, so that words found after a resume count their offset from the same
    // moment as the old ones.
    const qint64 startedMs = exists ? startedOf.value(0).toLongLong() : 0;
    const QString status = exists ? startedOf.value(1).toString() : QString();
    startedOf.finish();
    if (!resumed) {
        refused.append({record.ticket, exists ? QStringLiteral("采集 %1 的状态是 %2，不能继续").arg(runId).arg(status)
                                              : QStringLiteral("历史库里没有采集 %1").arg(runId)});
        return true;
    }
    runs.insert(record.ticket, {runId, startedMs, true});
    stored.append({record.ticket, runId});
    return true;
}

// Runs inside the caller's transaction. Masks are written after all inserts of the round, so an
// answer queued ahead of its word still finds the row. Endings go last, when the words and
// counters are in.
bool HistoryWriter::Worker::writePending()
{
    for (auto it = answered.cbegin(); it != answered.cend(); ++it) {
        answer.bindValue(0, it.value());
        answer.bindValue(1, it.key());
        if (!answer.exec())
            return sqlFailed(answer);
    }
    answered.clear();
    const qint64 now = nowMs();
    for (auto it = deltas.cbegin(); it != deltas.cend(); ++it) {
        delta.bindValue(0, it->words);
        delta.bindValue(1, it->layer);
        delta.bindValue(2, now);
        delta.bindValue(3, it.key());
        if (!delta.exec())
            return sqlFailed(delta);
        if (it->totals) {
            totals.bindValue(0, it->requests);
            totals.bindValue(1, it->failures);
            totals.bindValue(2, it.key());
            if (!totals.exec())
                return sqlFailed(totals);
        }
    }
    deltas.clear();
    // The list is not cleared here, as writeOneTransaction still needs it for runClosed.
    for (const Ending &ending : endings) {
        endRun.bindValue(0, historyStatusText(ending.status));
        endRun.bindValue(1, now);
        endRun.bindValue(2, now);
        endRun.bindValue(3, ending.runId);
        endRun.bindValue(4, ownerToken);
        if (!endRun.exec())
            return sqlFailed(endRun);
        // In the same transaction: a run is never ended without its keys.
        QSqlError error;
        if (!closeRunWords(db.connection(), ending.runId, &error))
            return sqlFailed(error);
    }
    return true;
}

// Called after the loop for runs whose caller did not end them. It feeds End records through
// apply(), which needs no transaction for them as they run no SQL, and reuses writePending(). A
// busy database is not retried here, because closing must end.
bool HistoryWriter::Worker::closeOpenRuns()
{
    bool any = false;
    for (auto it = runs.begin(); it != runs.end(); ++it) {
        if (!it->open)
            continue;
        Record record;
        record.kind = Record::End;
        record.ticket = it.key();
        record.number = int(HistoryRunStatus::Interrupted);
        any = true;
        apply(record);
    }
    if (!any)
        return true;
    QSqlQuery control(db.connection());
    if (!control.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return sqlFailed(control);
    if (!writePending() || !control.exec(QStringLiteral("COMMIT"))) {
        // writePending reports its own failures; this covers the COMMIT.
        if (control.lastError().type() != QSqlError::NoError)
            sqlFailed(control);
        control.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    endings.clear();
    return true;
}
