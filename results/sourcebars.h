#pragma once

#include "keywordstore.h"
#include "sourcehealth.h"

#include <QList>
#include <QString>
#include <QStringList>

// One bar of the source chart: what a source contributed to the run.
struct tSourceBar
{
    int source = 0;
    QString name;
    int brought = 0;       // new words it was first to bring
    int alsoSuggested = 0; // words it suggested that were already stored
    SourceStatus status = SourceStatus::Healthy;
};

// The sources asked in this run or that contributed to its store, in table
// order (names[i] is source i). Reads the store's tallies and the health
// figures without waiting for the store's lock.
QList<tSourceBar> sourceBars(const KeywordStore &store, const SourceHealth &health,
                             const QStringList &names);
