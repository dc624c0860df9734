#include "wordlistexport.h"

#include "filecommit.h"
#include "keywordstore.h"

#include <QIODevice>
#include <QSaveFile>
#include <QVector>

#include <mutex>

using namespace exportio;

namespace {

// A run of the file's bytes, with where each word's write ends.
struct Chunk
{
    QByteArray bytes;
    QVector<int> ends;
};

// Chunks keep every block well below QByteArray's 2 GiB limit.
constexpr int kChunkBytes = 8 << 20;

// Encodes under the lock in one walk: the words lie scattered in memory, so
// a second walk over a copied key list would cost as much again, while the
// writes afterwards run over contiguous blocks without the lock.
QVector<Chunk> snapshotBytes(const KeywordStore &store, const QByteArray &separator)
{
    QVector<Chunk> chunks;
    std::lock_guard<std::mutex> guard(store.wordLock);
    for (auto it = store.words.keyBegin(); it != store.words.keyEnd(); ++it) {
        if (chunks.isEmpty() || chunks.last().bytes.size() >= kChunkBytes) {
            chunks.append(Chunk{});
            chunks.last().bytes.reserve(kChunkBytes + 1024);
        }
        Chunk &chunk = chunks.last();
        chunk.bytes += it->toUtf8();
        chunk.bytes += separator;
        chunk.ends.append(chunk.bytes.size());
    }
    return chunks;
}

} // namespace

bool writeWordList(QIODevice &out, const KeywordStore &store,
                   const QByteArray &separator, QString *error)
{
    const QVector<Chunk> chunks = snapshotBytes(store, separator);
    for (const Chunk &chunk : chunks) {
        int begin = 0;
        for (const int end : chunk.ends) {
            if (out.write(chunk.bytes.constData() + begin, end - begin) != end - begin) {
                setError(error, QStringLiteral("写入文件失败：%1").arg(out.errorString()));
                return false;
            }
            begin = end;
        }
    }
    return true;
}

bool exportWordListToFile(const QString &path, const KeywordStore &store,
                          const QByteArray &separator, QString *error)
{
    QSaveFile file;
    if (!openForReplace(file, path, FileKind::Text, error))
        return false;
    if (!writeWordList(file, store, separator, error)) {
        file.cancelWriting();
        return false;
    }
    return commitReplace(file, error);
}
