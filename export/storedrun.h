#pragma once

#include <QString>

class HistoryReader;
class KeywordStore;

// A stored run as a keyword store, for the exports of the window's history
// and of the command line, and the words of a run that no earlier run
// holds (only new words).

// The run's words into an empty store (seeds as seeds, the others with
// their layer, parent and root); with onlyNew only the words no earlier
// run holds (seed rows stay for the workbook). *words counts the run's
// words, *kept those put into the store. False with *error.
bool loadRunIntoStore(const HistoryReader &reader, qint64 runId, bool onlyNew,
                      KeywordStore *store, qint64 *words, qint64 *kept, QString *error);

// The words of `from` that no run before runId holds, into the empty store
// `to` (seed rows kept for the workbook); the number put in, or -1 with
// *error.
qint64 keepNewWords(const HistoryReader &reader, qint64 runId, const KeywordStore &from,
                    KeywordStore *to, QString *error);
