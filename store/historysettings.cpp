/*
 * Works out whether the history is kept and which file it goes to. Values come through a callback,
 * so other sources of settings can be used; the overload without arguments plugs in the settings
 * store. Unusable values fall back to the defaults without an error.
 */
#include "historysettings.h"

#include "settingsstore.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

const QString kHistoryPathKey = QStringLiteral("history.path");
const QString kHistoryEnabledKey = QStringLiteral("history.enabled");

namespace {

constexpr int kProductNumber = 7;
constexpr int kMaxPathLength = 4096;

QString readText(const std::function<QVariant(const QString &)> &read, const QString &key)
{
    if (!read)
        return QString();
    const QVariant value = read(key);
    return value.isValid() ? value.toString() : QString();
}

} // namespace

QString defaultHistoryPath()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).filePath(QStringLiteral("Vellmark/S7/harvests.sqlite"));
}

HistorySettings readHistorySettings(const std::function<QVariant(const QString &)> &readSetting)
{
    HistorySettings settings;
    const QString enabled = readText(readSetting, kHistoryEnabledKey).trimmed().toLower();
    // Only these two words switch the history off, after trimming and lowering: " FALSE " does,
    // "no" leaves it on.
    if (enabled == QLatin1String("false") || enabled == QLatin1String("0"))
        settings.enabled = false;

    const QString path = readText(readSetting, kHistoryPathKey).trimmed();
    if (path.isEmpty() || path.size() > kMaxPathLength) {
        settings.path = defaultHistoryPath();
    } else {
        // A bare file name goes beside the default file, not into whatever
        // folder the program was started from.
        const QDir defaultFolder = QFileInfo(defaultHistoryPath()).dir();
        // An absolute path passes through absoluteFilePath unchanged; cleanPath then folds dots,
        // so old/../x.sqlite ends as x.sqlite in the default folder.
        settings.path = QDir::cleanPath(defaultFolder.absoluteFilePath(path));
    }
    return settings;
}

HistorySettings readHistorySettings()
{
    return readHistorySettings(
        [](const QString &key) { return readSetting(kProductNumber, key); });
}
