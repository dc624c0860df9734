#pragma once

#include "clioptions.h"
#include "historyrun.h"
#include "historysettings.h"
#include "harvestoptions.h"

#include <QString>
#include <QStringList>
#include <QVector>

class HistoryReader;
class KeywordStore;

// Where this run's history is: --db, else the settings; enabled is false
// with --no-history or history.enabled off.
HistorySettings cliHistorySettings(const CliOptions &options, const HistorySettings &saved);

// The --list-runs table, one line a run after a header.
QString runTable(const QVector<HistoryRunSummary> &runs);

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

// A resumed run is made with its own settings: the sources (by name; one
// no longer in the table is left out and named in *notes), limits, seed
// rule, modifiers and exclusion words. False when none of its sources is
// left.
bool applyRunSettings(const HistoryRunSettings &settings, const QStringList &sourceNames,
                      CliOptions *options, tHarvestOptions *harvest, QStringList *notes);
