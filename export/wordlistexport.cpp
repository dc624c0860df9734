#include "wordlistexport.h"

#include "filecommit.h"
#include "keywordstore.h"
#include "storewalk.h"

#include <QIODevice>
#include <QVector>

#include <algorithm>
#include <utility>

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

// A slice's text stays far below QString's limit and int offsets.
constexpr int kMaxSliceChars = 1 << 28;

// Keys copied under one hold of wordLock, end to end, with where each ends.
struct KeySlice
{
    QString text;
    QVector<int> ends;
};

// The store's words in key order, copied a slice at a time. Words are never
// removed, so the slices join up; a word merged meanwhile is in the list
// when it sorts after the slices already taken.
QVector<KeySlice> snapshotWords(const KeywordStore &store)
{
    QVector<KeySlice> slices;
    KeySlice slice;
    walkWordsInSlices(
        store,
        [&slices, &slice](const WordMap::const_iterator &it) {
            slice.text += it.keyView();
            slice.ends.append(slice.text.size());
            // Very long words start another slice, so offsets stay in range.
            if (slice.text.size() >= kMaxSliceChars)
                slices.append(std::exchange(slice, KeySlice{}));
            return true;
        },
        [&slices, &slice] {
            if (!slice.ends.isEmpty())
                slices.append(std::exchange(slice, KeySlice{}));
            return true;
        });
    return slices;
}

// The file's bytes in blocks, encoded outside the lock.
QVector<Chunk> snapshotBytes(const KeywordStore &store, const QByteArray &separator,
                             int *changedWords)
{
    QVector<Chunk> chunks;
    const QVector<KeySlice> slices = snapshotWords(store);
    for (const KeySlice &slice : slices) {
        int begin = 0;
        for (const int end : slice.ends) {
            if (chunks.isEmpty() || chunks.last().bytes.size() >= kChunkBytes) {
                chunks.append(Chunk{});
                chunks.last().bytes.reserve(kChunkBytes + 1024);
            }
            Chunk &chunk = chunks.last();
            const QStringView word = QStringView(slice.text).mid(begin, end - begin);
            begin = end;
            if (std::any_of(word.begin(), word.end(), [](QChar c) { return c.isSurrogate(); })) {
                bool changed = false;
                chunk.bytes += withoutLoneSurrogates(word.toString(), &changed).toUtf8();
                if (changed)
                    ++*changedWords;
            } else {
                chunk.bytes += word.toUtf8();
            }
            chunk.bytes += separator;
            chunk.ends.append(chunk.bytes.size());
        }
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
            if (!writeAll(out, chunk.bytes.constData() + begin, end - begin, &result.error))
                return result;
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
