/*
 * Builds the chart's bars by joining each source's store tally with its health snapshot, both
 * looked up by index in names.
 */
#include "sourcebars.h"

QList<tSourceBar> sourceBars(const KeywordStore &store, const SourceHealth &health,
                             const QStringList &names)
{
    QList<tSourceBar> bars;
    for (int i = 0; i < names.size(); ++i) {
        const KeywordStore::tSourceTally tally = store.tallyOf(i);
        const SourceSnapshot snapshot = health.snapshot(i);
        // A paused source gets its bar even with all counts at zero.
        if (snapshot.run.requests == 0 && tally.brought == 0 && tally.alsoSuggested == 0
            && snapshot.status != SourceStatus::Paused)
            continue;
        tSourceBar bar;
        // Skipped sources shift list positions, so the bar carries its index.
        bar.source = i;
        bar.name = names.at(i);
        bar.brought = tally.brought;
        bar.alsoSuggested = tally.alsoSuggested;
        bar.status = snapshot.status;
        bars.append(bar);
    }
    return bars;
}
