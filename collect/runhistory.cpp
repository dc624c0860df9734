#include "runhistory.h"

namespace {

// What this thread merged and has not handed over yet. Filled under
// wordLock, handed over after the lock is gone, so the store's lock is
// never held while the writer's queue is full.
thread_local std::vector<HistoryWord> t_pending;

} // namespace

RunHistory::RunHistory(HistoryWriter *writer, HistoryTicket ticket)
    : m_writer(writer), m_ticket(ticket)
{
}

RunHistory::RunHistory(HistoryWriter *writer, HistoryTicket ticket,
                       std::vector<std::uint32_t> restoredIds, std::uint32_t nextId)
    : m_writer(writer), m_ticket(ticket), m_restoredIds(std::move(restoredIds)), m_nextId(nextId)
{
}

std::uint32_t RunHistory::historyId(WordMap::Id id) const
{
    if (id == WordMap::kNoText)
        return HistoryWord::kNone;
    const std::size_t restored = m_restoredIds.size();
    if (id < restored)
        return m_restoredIds[id];
    return m_nextId + std::uint32_t(id - restored);
}

std::uint32_t RunHistory::historyIdOf(const KeywordStore &store, const QString &word) const
{
    return historyId(store.words.findId(word));
}

void RunHistory::stored(const WordMap &words, WordMap::Id id, const tWord &record) const
{
    HistoryWord word;
    word.id = historyId(id);
    word.layer = record.layer;
    word.text = words.textOf(id);
    if (!record.parent.isEmpty())
        word.parent = historyId(words.findId(record.parent));
    if (!record.root.isEmpty())
        word.root = historyId(words.findId(record.root));
    t_pending.push_back(std::move(word));
}

void RunHistory::handOver() const
{
    if (t_pending.empty())
        return;
    QVector<HistoryWord> words;
    words.reserve(int(t_pending.size()));
    for (HistoryWord &word : t_pending)
        words.append(std::move(word));
    t_pending.clear();
    m_writer->addWords(m_ticket, words);
}
