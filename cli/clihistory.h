#pragma once

#include "clioptions.h"
#include "historyrun.h"
#include "historysettings.h"
#include "storedrun.h" // loadRunIntoStore, keepNewWords: shared with the window
#include "harvestoptions.h"

#include <QString>
#include <QStringList>
#include <QVector>

// Where this run's history is: --db, else the settings; enabled is false
// with --no-history or history.enabled off.
HistorySettings cliHistorySettings(const CliOptions &options, const HistorySettings &saved);

// The --list-runs table, one line a run after a header.
QString runTable(const QVector<HistoryRunSummary> &runs);

// A resumed run is made with its own settings: the sources (by name; one
// no longer in the table is left out and named in *notes), limits, seed
// rule, modifiers and exclusion words. False when none of its sources is
// left.
bool applyRunSettings(const HistoryRunSettings &settings, const QStringList &sourceNames,
                      CliOptions *options, tHarvestOptions *harvest, QStringList *notes);
