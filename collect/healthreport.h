#pragma once

#include "sourcebackoff.h"
#include "sourcehealth.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

// Log texts about the sources' health.

// One line per pause and per resume; empty for events the log leaves out
// (the probe that follows a pause).
QString backoffEventLine(const BackoffEvent &event, const QString &sourceName);

// At the end of a run or at a stop: one line per source that failed, was
// paused or was not asked some words in this run, in list order. notAsked
// holds, per source, the words it was not asked because it was paused or
// silent (missing entries count as 0).
QStringList runHealthLines(const SourceHealth &health, const QStringList &sourceNames,
                           const QSet<int> &pausedThisRun, const QVector<int> &notAsked = {});

// The closing line about suggestions dropped as longer than maxLength code
// units; empty when there were none.
QString tooLongLine(int count, int maxLength);
