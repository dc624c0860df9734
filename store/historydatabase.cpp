#include "historydatabase.h"

#include "historyschema.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QThread>
#include <QVariant>

#include <atomic>

namespace {

// Qt registers connections by name for the whole process, so each object takes its own number; a
// second connection under the same name would replace the first.
std::atomic<int> connectionCounter{0};

// SQLite's primary result codes the history tells apart.
constexpr int kSqlitePerm = 3;
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteFull = 13;
constexpr int kSqliteCantOpen = 14;
constexpr int kSqliteNotADb = 26;

// SQLite's sidecar files, renamed together with a broken database: a stale
// WAL replayed onto a new file would break that one too.
const char *const kSidecars[] = {"-wal", "-shm", "-journal"};

// The SQLite header stores its numbers high byte first: the bytes 10 00 in hex give 4096. The
// caller keeps size at 4 or less and has checked that the bytes are there.
quint32 bigEndian(const QByteArray &bytes, int offset, int size)
{
    quint32 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(bytes.at(offset + i));
    return value;
}

// A file shorter than the pages its header counts has lost its end; SQLite
// only notices when a query reaches the missing pages. Only judged while no
// WAL exists: then no program has the file open (the WAL lives while a
// connection does), so no checkpoint can be halfway through growing it.
bool looksTruncated(const QString &path)
{
    if (QFileInfo::exists(path + QStringLiteral("-wal")))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(100);
    if (header.size() < 100 || !header.startsWith(QByteArrayLiteral("SQLite format 3")))
        return false; // SQLite itself calls that "not a database"
    // A two-byte field cannot hold 65536, so the file format writes that page size as 1.
    quint32 pageSize = bigEndian(header, 16, 2);
    if (pageSize == 1)
        pageSize = 65536;
    const quint32 pageCount = bigEndian(header, 28, 4);
    // The count is valid only when the change counter matches the
    // version-valid-for number (older writers did not keep it).
    const bool countValid = bigEndian(header, 24, 4) == bigEndian(header, 92, 4);
    // Multiplied as qint64, since pages of 4096 bytes leave the 32-bit range at 1048576 pages. Ten
    // such pages need 40960 bytes: a file of 36864 counts as truncated, a longer one does not.
    return countValid && pageCount > 0 && file.size() < qint64(pageSize) * pageCount;
}

int primaryCode(const QSqlError &error)
{
    bool ok = false;
    // Extended codes carry the primary code in the low byte: 261, a variant of busy, gives 261 &
    // 255 = 5. An error without a numeric code gives -1, which matches no case and ends up as
    // Other.
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}

} // namespace

HistorySqlFault classifySqlError(const QSqlError &error)
{
    if (error.type() == QSqlError::NoError)
        return HistorySqlFault::None;
    switch (primaryCode(error)) {
    case kSqliteCorrupt:
    case kSqliteNotADb:
        return HistorySqlFault::Corrupt;
    case kSqliteFull:
        return HistorySqlFault::Full;
    case kSqlitePerm:
    case kSqliteReadOnly:
    case kSqliteCantOpen:
        return HistorySqlFault::ReadOnly;
    case kSqliteBusy:
    case kSqliteLocked:
        return HistorySqlFault::Busy;
    default:
        return HistorySqlFault::Other;
    }
}

HistorySqlFault classifySqlError(const QSqlError &error, const QString &databasePath)
{
    const HistorySqlFault fault = classifySqlError(error);
    if (fault != HistorySqlFault::Other && fault != HistorySqlFault::ReadOnly)
        return fault;
    // A full disk can also surface as a general or an open error, so with less than 65536 bytes
    // free the fault becomes Full. A read-only volume is left out, since its free space does not
    // explain the failure.
    const QStorageInfo volume(QFileInfo(databasePath).absolutePath());
    constexpr qint64 kNearlyFull = 64 * 1024;
    if (volume.isValid() && !volume.isReadOnly() && volume.bytesAvailable() >= 0
        && volume.bytesAvailable() < kNearlyFull)
        return HistorySqlFault::Full;
    return fault;
}

QString sqlErrorText(const QSqlError &error)
{
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.text().trimmed() : text;
}

HistoryDatabase::HistoryDatabase()
    : m_name(QStringLiteral("lexifold-history-%1").arg(connectionCounter.fetch_add(1)))
{
}

HistoryDatabase::~HistoryDatabase()
{
    close();
}

bool HistoryDatabase::open(const QString &path)
{
    return open(path, Options());
}

bool HistoryDatabase::open(const QString &path, const Options &options)
{
    close();
    m_error = HistoryOpenError::None;
    m_errorText.clear();
    m_notices.clear();
    m_version = 0;
    if (path.trimmed().isEmpty())
        return fail(HistoryOpenError::Failed, QStringLiteral("没有指定历史库的文件"));
    m_path = QFileInfo(path).absoluteFilePath();

    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath()))
        return fail(HistoryOpenError::ReadOnly,
                    QStringLiteral("无法建立历史库的文件夹 %1").arg(info.absolutePath()));
    if (info.isDir()) {
        if (!setAside(QStringLiteral("这个位置是一个文件夹")))
            return false;
    } else if (info.exists() && looksTruncated(m_path)) {
        if (!setAside(QStringLiteral("文件被截断")))
            return false;
    }

    HistorySqlFault fault = HistorySqlFault::None;
    if (openOnce(options, &fault))
        return true;
    // Only failSql() writes fault; a plain fail() leaves it at None. A missing driver, a foreign
    // database or a newer schema therefore ends here, and the file is not renamed.
    if (fault != HistorySqlFault::Corrupt)
        return false;
    const QString reason = m_errorText;
    // SQLite has to let go of the file before the rename, or the connection would go on working
    // with the old file under its new name.
    closeConnection();
    if (!setAside(reason))
        return false;
    m_error = HistoryOpenError::None;
    m_errorText.clear();
    return openOnce(options, &fault);
}

void HistoryDatabase::close()
{
    closeConnection();
    m_thread = nullptr;
}

bool HistoryDatabase::isOpen() const
{
    return m_db.isValid() && m_db.isOpen();
}

QSqlDatabase HistoryDatabase::connection() const
{
    // Checked only where Qt's asserts are compiled in. The returned copy shares the connection, so
    // callers drop it before close(); otherwise Qt warns that the connection is still in use.
    Q_ASSERT_X(!m_thread || m_thread == QThread::currentThread(), "HistoryDatabase",
               "a connection is used only on the thread that opened it");
    return m_db;
}

bool HistoryDatabase::openOnce(const Options &options, HistorySqlFault *fault)
{
    closeConnection();
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    if (!m_db.isValid())
        return fail(HistoryOpenError::Failed, QStringLiteral("没有 SQLite 的 Qt 驱动（libqt5sql5-sqlite）"));
    m_db.setDatabaseName(m_path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(options.busyTimeoutMs));
    m_thread = QThread::currentThread();
    if (!m_db.open())
        return failSql(m_db.lastError(), fault);
    // configure() has to come first, because the encoding can only be chosen before the schema
    // steps create tables. The queries of both functions are gone once they return, so the
    // connection can be removed on failure.
    if (!configure(options, fault) || !bringSchemaUpToDate(fault)) {
        const HistoryOpenError error = m_error;
        const QString text = m_errorText;
        closeConnection();
        m_error = error;
        m_errorText = text;
        return false;
    }
    return true;
}

bool HistoryDatabase::configure(const Options &options, HistorySqlFault *fault)
{
    QSqlQuery query(m_db);
    // The first read of the file: random bytes fail here.
    if (!query.exec(QStringLiteral("PRAGMA page_count")) || !query.next())
        return failSql(query.lastError(), fault);
    const bool fresh = query.value(0).toLongLong() == 0;
    query.finish();
    if (fresh) {
        // Only a file without pages takes these. UTF-16 keeps Chinese words
        // at 2 bytes a character instead of 3; incremental vacuum lets a
        // delete give the space back without rewriting the whole file.
        if (!query.exec(QStringLiteral("PRAGMA encoding = 'UTF-16le'"))
            || !query.exec(QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL")))
            return failSql(query.lastError(), fault);
    }
    if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !query.next())
        return failSql(query.lastError(), fault);
    if (query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return fail(HistoryOpenError::ReadOnly,
                    QStringLiteral("历史库 %1 无法切换到 WAL 方式（%2）")
                        .arg(m_path, query.value(0).toString()));
    query.finish();
    // Both settings belong to the connection, not the file, so each open sets them again. A
    // negative cache size counts KiB instead of pages: 2000 gives -2000, while 0 or less gives
    // -64.
    if (!query.exec(QStringLiteral("PRAGMA synchronous = NORMAL"))
        || !query.exec(QStringLiteral("PRAGMA cache_size = -%1").arg(qMax(64, options.cacheKiB))))
        return failSql(query.lastError(), fault);
    return true;
}

bool HistoryDatabase::readVersion(int *version, HistorySqlFault *fault)
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral(
            "SELECT count(*), sum(name = 'meta') FROM sqlite_master WHERE type = 'table'"))
        || !query.next())
        return failSql(query.lastError(), fault);
    const int tables = query.value(0).toInt();
    const bool hasMeta = query.value(1).toInt() > 0;
    query.finish();
    if (tables == 0) {
        *version = 0;
        return true;
    }
    if (!hasMeta)
        return fail(HistoryOpenError::NotHistory,
                    QStringLiteral("%1 不是采集历史库（里面有别的表），没有动它").arg(m_path));
    if (!query.prepare(QStringLiteral("SELECT value FROM meta WHERE key = ?")))
        return failSql(query.lastError(), fault);
    query.addBindValue(kSchemaVersionKey);
    if (!query.exec())
        return failSql(query.lastError(), fault);
    // Stays false when the row is missing, so a meta table without a version is refused just like
    // one that holds a word or 0.
    bool ok = false;
    *version = query.next() ? query.value(0).toInt(&ok) : 0;
    if (!ok || *version < 1)
        return fail(HistoryOpenError::NotHistory,
                    QStringLiteral("历史库 %1 没有可读的格式版本，没有动它").arg(m_path));
    return true;
}

bool HistoryDatabase::bringSchemaUpToDate(HistorySqlFault *fault)
{
    int version = 0;
    if (!readVersion(&version, fault))
        return false;
    const auto refuseNewer = [this](int found) {
        return fail(HistoryOpenError::NewerSchema,
                    QStringLiteral("历史库 %1 是较新的程序建的（格式版本 %2，本程序只认识到 %3），"
                                   "没有动它")
                        .arg(m_path)
                        .arg(found)
                        .arg(kHistorySchemaVersion));
    };
    if (version > kHistorySchemaVersion)
        return refuseNewer(version);
    if (version < kHistorySchemaVersion) {
        // The version is read again under the write lock: another program
        // may have upgraded the file in the meantime.
        QSqlQuery query(m_db);
        // Takes the write lock at once instead of at the first write, so no other program can
        // change the version between the second reading and the commit.
        if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return failSql(query.lastError(), fault);
        const auto rollback = [&query] { query.exec(QStringLiteral("ROLLBACK")); };
        if (!readVersion(&version, fault)) {
            rollback();
            return false;
        }
        if (version > kHistorySchemaVersion) {
            rollback();
            return refuseNewer(version);
        }
        QSqlError stepError;
        for (int step = version + 1; step <= kHistorySchemaVersion; ++step) {
            if (!applyHistorySchemaStep(m_db, step, &stepError)) {
                rollback();
                // Known causes such as a full disk or a lock get their usual message, and a
                // corrupt file can still be set aside by open(). Any other error names the step
                // that failed.
                if (classifySqlError(stepError) != HistorySqlFault::Other)
                    return failSql(stepError, fault);
                return fail(HistoryOpenError::Failed,
                            QStringLiteral("历史库 %1 升级到格式版本 %2 失败：%3")
                                .arg(m_path)
                                .arg(step)
                                .arg(sqlErrorText(stepError)));
            }
        }
        // The number is written in the same transaction as the steps, so a file never shows a
        // version whose steps were not committed.
        QSqlQuery meta(m_db);
        meta.prepare(QStringLiteral("INSERT OR REPLACE INTO meta(key, value) VALUES (?, ?)"));
        meta.addBindValue(kSchemaVersionKey);
        meta.addBindValue(kHistorySchemaVersion);
        if (!meta.exec() || !query.exec(QStringLiteral("COMMIT"))) {
            // Copied before the rollback, which runs on the same query object and would replace
            // its last error.
            const QSqlError error = meta.lastError().type() != QSqlError::NoError ? meta.lastError()
                                                                                  : query.lastError();
            rollback();
            return failSql(error, fault);
        }
        if (version > 0)
            m_notices.append(QStringLiteral("历史库 %1 已从格式版本 %2 升级到 %3")
                                 .arg(m_path)
                                 .arg(version)
                                 .arg(kHistorySchemaVersion));
    }
    m_version = kHistorySchemaVersion;
    return true;
}

bool HistoryDatabase::setAside(const QString &reason)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = m_path + QStringLiteral(".corrupt-") + stamp;
    // Two files set aside within one second would collide, so the second gets -2 and the third -3.
    // exists() follows links and is false for a dangling one, hence the extra test.
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = m_path + QStringLiteral(".corrupt-%1-%2").arg(stamp).arg(n);
    if (!QDir().rename(m_path, target))
        return fail(HistoryOpenError::Failed,
                    QStringLiteral("历史库 %1 已损坏（%2），但无法改名").arg(m_path, reason));
    // The main file has gone first, so a failed rename there leaves everything in place. Each
    // sidecar gets the new base name plus its own suffix, which is where SQLite looks for it
    // beside the renamed database.
    for (const char *suffix : kSidecars) {
        const QString sidecar = m_path + QLatin1String(suffix);
        if (QFileInfo::exists(sidecar))
            QDir().rename(sidecar, target + QLatin1String(suffix));
    }
    m_notices.append(QStringLiteral("历史库 %1 已损坏（%2），已改名为 %3，并新建了一个")
                         .arg(m_path, reason, target));
    return true;
}

bool HistoryDatabase::fail(HistoryOpenError error, const QString &text)
{
    m_error = error;
    m_errorText = text;
    return false;
}

bool HistoryDatabase::failSql(const QSqlError &error, HistorySqlFault *fault)
{
    *fault = classifySqlError(error, m_path);
    const QString reason = sqlErrorText(error);
    switch (*fault) {
    // Passes on the bare reason, because open() hands this text to setAside(), which builds it
    // into the notice.
    case HistorySqlFault::Corrupt:
        return fail(HistoryOpenError::Failed, reason);
    case HistorySqlFault::Full:
        return fail(HistoryOpenError::DiskFull,
                    QStringLiteral("历史库 %1 所在的磁盘已满（%2）").arg(m_path, reason));
    case HistorySqlFault::ReadOnly: {
        // SQLite creates its WAL and journal files next to the database, so a folder without write
        // access stops it even when the file itself is writable.
        const QFileInfo folder(QFileInfo(m_path).absolutePath());
        const QString where = folder.isWritable() ? QStringLiteral("文件不可写或打不开")
                                                  : QStringLiteral("文件夹不可写");
        return fail(HistoryOpenError::ReadOnly,
                    QStringLiteral("无法写入历史库 %1：%2（%3）").arg(m_path, where, reason));
    }
    case HistorySqlFault::Busy:
        return fail(HistoryOpenError::Busy,
                    QStringLiteral("历史库 %1 被另一个程序占用（%2）").arg(m_path, reason));
    case HistorySqlFault::None:
    case HistorySqlFault::Other:
        break;
    }
    return fail(HistoryOpenError::Failed, QStringLiteral("无法打开历史库 %1：%2").arg(m_path, reason));
}

void HistoryDatabase::closeConnection()
{
    if (!m_db.isValid())
        return;
    m_db.close();
    // The member itself counts as a user of the connection, so it is emptied before
    // removeDatabase(); in the other order Qt would warn that the connection is still in use.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}
