#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

class QSqlError;
class QThread;

// Why a history database could not be used.
enum class HistoryOpenError {
    None,
    NewerSchema, // made by a newer program: left alone
    NotHistory,  // an SQLite file of something else: left alone
    ReadOnly,    // the file or its folder cannot be written
    DiskFull,
    Busy,        // another program held it longer than the busy time-out
    Failed,      // anything else
};

// What an SQLite error means to the history.
enum class HistorySqlFault { None, Corrupt, Full, ReadOnly, Busy, Other };
HistorySqlFault classifySqlError(const QSqlError &error);
// The same, except that any write or open failure on a volume with almost
// no room left counts as Full: SQLite calls some of those an I/O error (a
// WAL index it could not grow).
HistorySqlFault classifySqlError(const QSqlError &error, const QString &databasePath);
// SQLite's own words for it, for a log line.
QString sqlErrorText(const QSqlError &error);

// One connection to the history file, opened on the calling thread and used
// only there (Qt's rule for SQL connections): each has a name of its own, so
// the writer thread, the window and a second program never share one.
//
// Opening makes the file when it is missing (and its folders), switches it
// to WAL with synchronous=NORMAL (a crash of the program loses at most the
// last transaction, readers never wait for the writer), sets the busy
// time-out, and brings the schema to the current version step by step in
// one write transaction. A file newer than this program is refused. A file
// that is not a database at all (random bytes, cut short, a folder in its
// place) is renamed aside with the time in its name and a new one is made;
// notices() then says so for the log.
class HistoryDatabase
{
public:
    struct Options
    {
        int cacheKiB = 2048;       // SQLite's page cache of this connection
        int busyTimeoutMs = 5000;  // how long a write waits for another writer
    };

    HistoryDatabase();
    ~HistoryDatabase();
    HistoryDatabase(const HistoryDatabase &) = delete;
    HistoryDatabase &operator=(const HistoryDatabase &) = delete;

    bool open(const QString &path);
    bool open(const QString &path, const Options &options);
    void close();

    bool isOpen() const;
    QString path() const { return m_path; }
    int schemaVersion() const { return m_version; }
    HistoryOpenError error() const { return m_error; }
    QString errorText() const { return m_errorText; } // a line for the log
    QStringList notices() const { return m_notices; } // lines for the log, also after success

    // Only on the thread that opened it.
    QSqlDatabase connection() const;

private:
    bool openOnce(const Options &options, HistorySqlFault *fault);
    bool configure(const Options &options, HistorySqlFault *fault);
    bool bringSchemaUpToDate(HistorySqlFault *fault);
    bool readVersion(int *version, HistorySqlFault *fault);
    bool setAside(const QString &reason);
    bool fail(HistoryOpenError error, const QString &text);
    bool failSql(const QSqlError &error, HistorySqlFault *fault);
    void closeConnection();

    QString m_name;
    QString m_path;
    QSqlDatabase m_db;
    QThread *m_thread = nullptr;
    int m_version = 0;
    HistoryOpenError m_error = HistoryOpenError::None;
    QString m_errorText;
    QStringList m_notices;
};
