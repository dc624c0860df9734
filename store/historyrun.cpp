/*
 * Turns run settings and run statuses into the JSON and the words stored in a run's row, and back.
 * Writing is exact and reading is lenient: toJson puts in every field, while fromJson goes through
 * small readers that replace anything missing or mistyped by the default, so an incomplete row
 * still gives usable settings. Both directions spell the keys out separately, so a renamed key
 * must change in both.
 */
#include "historyrun.h"

#include <QJsonArray>

namespace {

QJsonArray toArray(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

QStringList readList(const QJsonObject &json, const QString &key)
{
    QStringList list;
    const QJsonArray array = json.value(key).toArray();
    for (const QJsonValue &value : array) {
        // The limit counts the strings kept, not the entries seen: an entry of another type is
        // skipped and uses up no place.
        if (list.size() >= kMaxListItems)
            break;
        if (value.isString())
            list.append(value.toString());
    }
    return list;
}

int readInt(const QJsonObject &json, const QString &key, int fallback)
{
    const QJsonValue value = json.value(key);
    // A number that is not whole or does not fit an int also gives the fallback: 2.5 passes
    // isDouble, then toInt returns the fallback.
    return value.isDouble() ? value.toInt(fallback) : fallback;
}

bool readBool(const QJsonObject &json, const QString &key, bool fallback)
{
    const QJsonValue value = json.value(key);
    return value.isBool() ? value.toBool() : fallback;
}

} // namespace

QString historyStatusText(HistoryRunStatus status)
{
    switch (status) {
    case HistoryRunStatus::Running:
        return QStringLiteral("running");
    case HistoryRunStatus::Finished:
        return QStringLiteral("finished");
    case HistoryRunStatus::Stopped:
        return QStringLiteral("stopped");
    case HistoryRunStatus::Interrupted:
        return QStringLiteral("interrupted");
    }
    // Reached only by a value cast from outside the enum; the word is still one the status column
    // accepts.
    return QStringLiteral("interrupted");
}

bool parseHistoryStatus(const QString &text, HistoryRunStatus *status)
{
    // Compares with the words historyStatusText writes, so the two cannot drift apart; a new
    // status must join this list or its word is not recognised.
    for (HistoryRunStatus candidate : {HistoryRunStatus::Running, HistoryRunStatus::Finished,
                                       HistoryRunStatus::Stopped, HistoryRunStatus::Interrupted}) {
        if (text == historyStatusText(candidate)) {
            *status = candidate;
            return true;
        }
    }
    return false;
}

QJsonObject HistoryRunSettings::toJson() const
{
    QJsonObject json;
    json.insert(QStringLiteral("sources"), toArray(sources));
    json.insert(QStringLiteral("sourceOrder"), toArray(sourceOrder));
    json.insert(QStringLiteral("depth"), depth);
    json.insert(QStringLiteral("quota"), quota);
    json.insert(QStringLiteral("threads"), threads);
    json.insert(QStringLiteral("mustContainSeed"), mustContainSeed);
    json.insert(QStringLiteral("modifiersOn"), modifiersOn);
    json.insert(QStringLiteral("modifiers"), toArray(modifiers));
    json.insert(QStringLiteral("excludedWords"), toArray(excludedWords));
    return json;
}

HistoryRunSettings HistoryRunSettings::fromJson(const QJsonObject &json)
{
    HistoryRunSettings settings;
    settings.sources = readList(json, QStringLiteral("sources"));
    settings.sourceOrder = readList(json, QStringLiteral("sourceOrder"));
    settings.depth = readInt(json, QStringLiteral("depth"), settings.depth);
    settings.quota = readInt(json, QStringLiteral("quota"), settings.quota);
    settings.threads = readInt(json, QStringLiteral("threads"), settings.threads);
    settings.mustContainSeed = readBool(json, QStringLiteral("mustContainSeed"), settings.mustContainSeed);
    settings.modifiersOn = readBool(json, QStringLiteral("modifiersOn"), settings.modifiersOn);
    settings.modifiers = readList(json, QStringLiteral("modifiers"));
    settings.excludedWords = readList(json, QStringLiteral("excludedWords"));
    return settings;
}

bool operator==(const HistoryRunSettings &a, const HistoryRunSettings &b)
{
    // List order counts, so the same sources ticked in another order are not equal.
    return a.sources == b.sources && a.sourceOrder == b.sourceOrder && a.depth == b.depth
        && a.quota == b.quota && a.threads == b.threads && a.mustContainSeed == b.mustContainSeed
        && a.modifiersOn == b.modifiersOn && a.modifiers == b.modifiers
        && a.excludedWords == b.excludedWords;
}
