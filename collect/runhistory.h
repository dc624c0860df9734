#pragma once

#include "historywriter.h"
#include "keywordstore.h"

#include <QString>

#include <cstdint>
#include <vector>

// One run's link to the history writer. The store's words are numbered by
// the WordMap; the history keeps the numbers a run was first given, so a
// resumed run maps the words it read back to their stored numbers and
// numbers its new words from the run's next free number on.
//
// Pool threads only call stored() (under wordLock, from the store's hook),
// handOver() and answered(); the writer's calls never wait for the
// database.
class RunHistory
{
public:
    // A fresh run: stored numbers are the store's own.
    RunHistory(HistoryWriter *writer, HistoryTicket ticket);
    // A resumed run: restoredIds[storeId] is the stored number of a word
    // read back (kNone for none); store numbers from restoredIds.size() on
    // are new words, numbered from nextId on.
    RunHistory(HistoryWriter *writer, HistoryTicket ticket, std::vector<std::uint32_t> restoredIds,
               std::uint32_t nextId);

    HistoryWriter *writer() const { return m_writer; }
    HistoryTicket ticket() const { return m_ticket; }

    // The stored number of a word of the store; kNone for kNoText.
    std::uint32_t historyId(WordMap::Id id) const;
    // Under wordLock: a word was just stored; kept on this thread until
    // handOver().
    void stored(const WordMap &words, WordMap::Id id, const tWord &record) const;
    // The words this thread stored since its last hand-over, to the writer.
    void handOver() const;
    // Under wordLock: the word's stored number, kNone when the store lacks it.
    std::uint32_t historyIdOf(const KeywordStore &store, const QString &word) const;

private:
    HistoryWriter *m_writer;
    HistoryTicket m_ticket;
    std::vector<std::uint32_t> m_restoredIds;
    std::uint32_t m_nextId = 0;
};
