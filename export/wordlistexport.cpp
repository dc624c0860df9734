#include "wordlistexport.h"

#include "filecommit.h"
#include "keywordstore.h"

#include <QIODevice>
#include <QSaveFile>
#include <QStringList>

#include <mutex>

namespace {

// The keys at one moment. Copying shares the strings, so fetch tasks wait
// only for the copy, not for the disk.
QStringList snapshotWords(const KeywordStore &store)
{
    std::lock_guard<std::mutex> guard(store.wordLock);
    return store.words.keys();
}

} // namespace

bool writeWordList(QIODevice &out, const KeywordStore &store,
                   const QByteArray &separator, QString *error)
{
    const QStringList words = snapshotWords(store);
    QByteArray line;
    for (const QString &word : words) {
        line = word.toUtf8();
        line += separator;
        if (out.write(line) != line.size()) {
            setError(error, QStringLiteral("写入文件失败：%1").arg(out.errorString()));
            return false;
        }
    }
    return true;
}

bool exportWordListToFile(const QString &path, const KeywordStore &store,
                          const QByteArray &separator, QString *error)
{
    QSaveFile file;
    if (!openForReplace(file, path, error))
        return false;
    if (!writeWordList(file, store, separator, error)) {
        file.cancelWriting();
        return false;
    }
    return commitReplace(file, error);
}
