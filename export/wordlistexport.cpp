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

// The word without surrogates that are not part of a pair; *changed is set
// when there were any. Most words hold no surrogate at all.
QString encodableWord(const QString &word, bool *changed)
{
    const QChar *data = word.constData();
    const int size = word.size();
    int i = 0;
    while (i < size && !data[i].isSurrogate())
        ++i;
    if (i == size)
        return word;
    QString kept;
    kept.reserve(size);
    kept.append(data, i);
    for (; i < size; ++i) {
        if (data[i].isHighSurrogate() && i + 1 < size && data[i + 1].isLowSurrogate()) {
            kept.append(data[i]);
            kept.append(data[++i]);
        } else if (data[i].isSurrogate()) {
            *changed = true;
        } else {
            kept.append(data[i]);
        }
    }
    return kept;
}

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
        chunk.bytes += encodableWord(*it, &changed).toUtf8();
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
    ExportResult result;
    QSaveFile file;
    if (!openForReplace(file, path, FileKind::Text, &result.error))
        return result;
    result = writeWordList(file, store, separator);
    if (!result.ok) {
        file.cancelWriting();
        return result;
    }
    if (!commitReplace(file, &result.error))
        result.ok = false;
    return result;
}
