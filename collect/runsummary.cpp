/*
 * Sums the per-source request figures of a run and words the closing line when too many of them
 * failed.
 */
#include "runsummary.h"

RunTotals runTotals(const SourceHealth &health, int sourceCount)
{
    RunTotals totals;
    for (int i = 0; i < sourceCount; ++i) {
        const SourceFigures run = health.snapshot(i).run;
        totals.requests += run.requests;
        totals.failures += run.failures;
    }
    return totals;
}

QString failedRequestsLine(const RunTotals &totals)
{
    const QString advice = QStringLiteral("，请检查网络或来源地址");
    // Tested first, since a run whose requests all failed also passes mostRequestsFailed().
    if (totals.everyRequestFailed())
        return QStringLiteral("全部 %1 个请求都失败了").arg(totals.requests) + advice;
    // Of 81 requests, 41 failures get the line (82 > 81) and 40 do not (80).
    if (totals.mostRequestsFailed())
        return QStringLiteral("%1 个请求中 %2 个失败了")
                   .arg(totals.requests)
                   .arg(totals.failures)
            + advice;
    return QString();
}
