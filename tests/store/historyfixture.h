#pragma once

#include "historyrun.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

// A plain SQLite connection of its own to a history file, without any of
// HistoryDatabase's set-up: the tests look at the file through it the way
// another program would.
class RawConnection
{
public:
    explicit RawConnection(const QString &path);
    ~RawConnection();
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool isOpen() const { return m_db.isOpen(); }
    QSqlDatabase db() const { return m_db; }
    // The first column of the first row; an invalid QVariant on error.
    QVariant value(const QString &sql, const QVariantList &binds = {}) const;
    QStringList column(const QString &sql) const;
    bool exec(const QString &sql, const QVariantList &binds = {}) const;
    QString lastError() const { return m_lastError; }

private:
    QString m_name;
    QSqlDatabase m_db;
    mutable QString m_lastError;
};

HistoryRunStart sampleRunStart(const QStringList &seeds);

// Seeds first (numbers 0..seeds-1, layer 1), then count found words under
// them: word i has the previous word of its seed's chain as parent.
QVector<HistoryWord> sampleWords(const QStringList &seeds, int count, const QString &tag = QString());

// Bytes of the file, with the WAL folded in first when nothing holds it.
qint64 fileSize(const QString &path);

bool writeBytes(const QString &path, const QByteArray &bytes);
