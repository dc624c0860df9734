#pragma once

#include <QString>

// Which program holds a running run. A writer makes a random token, writes
// it into the rows of the runs it starts, and holds an exclusive lock
// (flock) on a small file named after it beside the database for as long
// as it lives. The kernel drops the lock when the process ends, however it
// ends, so a run whose owner's lock can be taken was left by a dead
// program, while a live program elsewhere keeps its runs "running". No
// process ids are compared, so a reused id cannot fake a live owner.
class RunOwnerLock
{
public:
    // Makes a token and takes its lock; isHeld() says whether that worked.
    explicit RunOwnerLock(const QString &databasePath);
    ~RunOwnerLock(); // releases the lock and removes the file
    RunOwnerLock(const RunOwnerLock &) = delete;
    RunOwnerLock &operator=(const RunOwnerLock &) = delete;

    bool isHeld() const { return m_fd >= 0; }
    QString token() const { return m_token; }
    QString error() const { return m_error; }

private:
    QString m_path;
    QString m_token;
    QString m_error;
    int m_fd = -1;
};

enum class RunOwnerState {
    Alive,   // its lock is held
    Gone,    // its lock is free or its file is missing
    Unknown, // the file could not be checked; treat the run as alive
};

// The state of the owner named by token (from a runs row). A token that is
// not one this program makes is Gone: no file can be asked about it.
RunOwnerState runOwnerState(const QString &databasePath, const QString &token);

// The lock file of a dead owner, once its runs are marked.
void removeRunOwnerFile(const QString &databasePath, const QString &token);

QString runOwnerFilePath(const QString &databasePath, const QString &token);
