/*
 * Helpers that make test data and look at a history file from outside. RawConnection opens its own
 * SQLite connection; its query methods show failure in their result and keep the text for
 * lastError. sampleRunStart and sampleWords build a run's settings and a linked set of words, and
 * writeBytes replaces a file's content with raw bytes.
 */
#include "historyfixture.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace {
// Qt keeps connections in one table for the whole process, keyed by name; the counter keeps two
// objects from taking the same one.
std::atomic<int> rawCounter{0};
}

RawConnection::RawConnection(const QString &path)
    : m_name(QStringLiteral("raw-test-%1").arg(rawCounter.fetch_add(1)))
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_db.setDatabaseName(path);
    // Waits up to five seconds for another connection's lock. Options count only when set before
    // open().
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!m_db.open())
        m_lastError = m_db.lastError().text();
}

RawConnection::~RawConnection()
{
    m_db.close();
    // removeDatabase() needs the last handle gone first, so copies from db() and queries on them
    // must be destroyed before this object.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

QVariant RawConnection::value(const QString &sql, const QVariantList &binds) const
{
    QSqlQuery query(m_db);
    query.prepare(sql);
    for (const QVariant &bind : binds)
        query.addBindValue(bind);
    if (!query.exec()) {
        m_lastError = query.lastError().text();
        return QVariant();
    }
    // No row also gives an invalid QVariant; lastError() then says nothing new.
    return query.next() ? query.value(0) : QVariant();
}

QStringList RawConnection::column(const QString &sql) const
{
    QStringList values;
    QSqlQuery query(m_db);
    if (!query.exec(sql)) {
        m_lastError = query.lastError().text();
        return values;
    }
    while (query.next())
        values.append(query.value(0).toString());
    return values;
}

bool RawConnection::exec(const QString &sql, const QVariantList &binds) const
{
    QSqlQuery query(m_db);
    query.prepare(sql);
    for (const QVariant &bind : binds)
        query.addBindValue(bind);
    if (query.exec())
        return true;
    m_lastError = query.lastError().text();
    return false;
}

HistoryRunStart sampleRunStart(const QStringList &seeds)
{
    HistoryRunStart start;
    start.seeds = seeds;
    start.settings.sources = QStringList{QStringLiteral("百度"), QStringLiteral("必应")};
    start.settings.sourceOrder = QStringList{QStringLiteral("百度"), QStringLiteral("必应"), QStringLiteral("360")};
    start.settings.depth = 3;
    start.settings.quota = 100;
    start.settings.threads = 10;
    start.settings.mustContainSeed = true;
    start.settings.modifiersOn = true;
    start.settings.modifiers = QStringList{QStringLiteral("* a"), QStringLiteral("怎么*")};
    start.settings.excludedWords = QStringList{QStringLiteral("广告")};
    return start;
}

QVector<HistoryWord> sampleWords(const QStringList &seeds, int count, const QString &tag)
{
    QVector<HistoryWord> words;
    for (int i = 0; i < seeds.size(); ++i) {
        HistoryWord seed;
        seed.id = quint32(i);
        seed.layer = 1;
        seed.text = seeds.at(i);
        words.append(seed);
    }
    QVector<quint32> lastOfChain;
    for (int i = 0; i < seeds.size(); ++i)
        lastOfChain.append(quint32(i));
    for (int i = 0; i < count; ++i) {
        // Seeds a, b and count 4: word 2 hangs under 0, word 3 under 1, word 4 under 2 and word 5
        // under 3. Their layers are 2, 2, 3, 3.
        const int chain = i % qMax(1, seeds.size());
        HistoryWord word;
        word.id = quint32(seeds.size() + i);
        word.root = quint32(chain);
        word.parent = lastOfChain.at(chain);
        // A word's id equals its index in words, so the parent can be looked up by id.
        word.layer = words.at(int(word.parent)).layer + 1;
        word.text = seeds.value(chain) + tag + QStringLiteral("词%1").arg(i);
        lastOfChain[chain] = word.id;
        words.append(word);
    }
    return words;
}

qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Writing an empty array counts as success, since 0 bytes are asked for and written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
