#include "wordlistexport.h"

#include "filecommit.h"
#include "keywordstore.h"

#include <QIODevice>
#include <QSaveFile>
#include <QVector>

#include <chrono>
#include <mutex>
#include <thread>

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


// std::mutex is not fair: without a pause between slices this thread would
// take the lock straight back, and a waiting merge or tick would starve.
void letWaitersIn()
{
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Keys taken per hold of wordLock: a million words never freeze the window
// or the merges for more than a moment.
constexpr int kKeysPerHold = 16384;

// The store's words in key order, copied a slice at a time. Words are never
// removed, so the slices join up; a word merged meanwhile is in the list
// when it sorts after the slices already taken.
QStringList snapshotWords(const KeywordStore &store)
{
    QStringList words;
    QString last;
    for (bool first = true;; first = false) {
        {
            std::lock_guard<std::mutex> guard(store.wordLock);
            auto it = first ? store.words.constBegin() : store.words.upperBound(last);
            for (int taken = 0; it != store.words.constEnd() && taken < kKeysPerHold; ++it, ++taken)
                words.append(it.key());
            if (it == store.words.constEnd())
                return words;
            last = words.last();
        }
        letWaitersIn();
    }
}

// The file's bytes in blocks, encoded outside the lock.
QVector<Chunk> snapshotBytes(const KeywordStore &store, const QByteArray &separator,
                             int *changedWords)
{
    QVector<Chunk> chunks;
    const QStringList words = snapshotWords(store);
    for (const QString &word : words) {
        if (chunks.isEmpty() || chunks.last().bytes.size() >= kChunkBytes) {
            chunks.append(Chunk{});
            chunks.last().bytes.reserve(kChunkBytes + 1024);
        }
        Chunk &chunk = chunks.last();
        bool changed = false;
        chunk.bytes += withoutLoneSurrogates(word, &changed).toUtf8();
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
