#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>

// How a run stands in the history. A run is "running" while the program
// that writes it is alive; a run whose program died is found at the next
// start and becomes "interrupted". Stopped and interrupted runs can be
// resumed.
enum class HistoryRunStatus { Running, Finished, Stopped, Interrupted };

QString historyStatusText(HistoryRunStatus status); // "running", "finished", ...
// False (and *status untouched) for any other text.
bool parseHistoryStatus(const QString &text, HistoryRunStatus *status);

// The settings that shaped a run, kept as JSON in its row. sourceOrder is
// the whole source table at the start of the run: bit i of a word's
// answered mask stands for sourceOrder[i], so a resume still reads old
// masks right after the table has changed.
struct HistoryRunSettings
{
    QStringList sources;     // the ticked ones
    QStringList sourceOrder; // every source, in table order
    int depth = 0;
    int quota = 0;
    int threads = 0;
    bool mustContainSeed = false; // a suggestion must contain its seed
    bool modifiersOn = false;
    QStringList modifiers;
    QStringList excludedWords;

    QJsonObject toJson() const;
    // Missing or mistyped fields keep their defaults; lists are cut at
    // kMaxListItems entries.
    static HistoryRunSettings fromJson(const QJsonObject &json);
};
bool operator==(const HistoryRunSettings &a, const HistoryRunSettings &b);

// At most this many sources fit the answered mask (a 64-bit integer).
constexpr int kMaxHistorySources = 64;

// What a run starts with.
struct HistoryRunStart
{
    qint64 startedMs = 0; // ms since 1970 UTC; 0: the time the writer is told
    QStringList seeds;
    HistoryRunSettings settings;
};

// One word handed to the writer. Numbers are the caller's own and unique
// within the run; parent and root name other words of the same run.
struct HistoryWord
{
    static constexpr std::uint32_t kNone = 0xffffffffu; // no parent, no root

    std::uint32_t id = 0;
    std::uint32_t parent = kNone;
    std::uint32_t root = kNone;
    int layer = 0;
    QString text;
};

// One row of the run list.
struct HistoryRunSummary
{
    qint64 id = 0;
    qint64 startedMs = 0;
    qint64 endedMs = 0;   // 0 while running, and for interrupted runs
    qint64 durationMs = 0; // to the end, or to the last write when there is none
    HistoryRunStatus status = HistoryRunStatus::Running;
    int seedCount = 0;
    QStringList seedPreview; // the first few seeds, each cut short
    qint64 words = 0;
    qint64 newWords = -1;  // -1: not counted yet (a run that has not ended)
    qint64 requests = 0;
    qint64 failures = 0;
    int currentLayer = 1;
};

// A run with everything a resume needs besides its words.
struct HistoryRun
{
    HistoryRunSummary summary;
    QStringList seeds;
    HistoryRunSettings settings;
};

// One stored word as a resume or an export reads it.
struct HistoryStoredWord
{
    std::uint32_t id = 0;
    std::uint32_t parent = HistoryWord::kNone;
    std::uint32_t root = HistoryWord::kNone;
    int layer = 0;
    QString text;
    QString parentText; // empty without a parent
    QString rootText;
    quint64 answered = 0; // bit i: sourceOrder[i] has answered
    qint64 foundMs = 0;   // ms since 1970 UTC
    bool heldEarlier = false; // only filled when asked for
};

// Limits on what a run's row keeps for the list.
constexpr int kSeedPreviewCount = 5;
constexpr int kSeedPreviewLength = 40;
constexpr int kMaxListItems = 100000;
