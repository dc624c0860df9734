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
QVector<Chunk> snapshotBytes(const KeywordStore &store, const QByteArray &separator,
                             int *changedWords)
{
    QVector<Chunk> chunks;
    std::lock_guard<std::mutex> guard(store.wordLock);
    for (auto it = store.words.keyBegin(); it != store.words.keyEnd(); ++it) {
        if (chunks.isEmpty() || chunks.last().bytes.size() >= kChunkBytes) {
            chunks.append(Chunk{});
            chunks.last().bytes.reserve(kChunkBytes + 1024);
        }
        Chunk &chunk = chunks.last();
        bool changed = false;
        chunk.bytes += withoutLoneSurrogates(*it, &changed).toUtf8();
        if (changed)
            ++*changedWords;
        chunk.bytes += separator;
        chunk.ends.append(chunk.bytes.size());
    }
    return chunks;
}

} // namespace

ExportResult writeWordList(QIODevice &out, const KeywordStore &store,
                           const QByteArray &separator)
{
    ExportResult result;
    int changedWords = 0;
    const QVector<Chunk> chunks = snapshotBytes(store, separator, &changedWords);
    for (const Chunk &chunk : chunks) {
        int begin = 0;
        for (const int end : chunk.ends) {
            if (out.write(chunk.bytes.constData() + begin, end - begin) != end - begin) {
                result.error = QStringLiteral("写入文件失败：%1").arg(out.errorString());
                return result;
            }
            begin = end;
        }
    }
    result.ok = true;
    result.cellsCut = changedWords;
    return result;
}

ExportResult exportWordListToFile(const QString &path, const KeywordStore &store,
                                  const QByteArray &separator)
{
    return replaceFileWith(path, FileKind::Text, [&store, &separator](QIODevice &file) {
        return writeWordList(file, store, separator);
    });
}
