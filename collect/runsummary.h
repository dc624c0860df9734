#pragma once

#include "sourcehealth.h"

#include <QString>

// Requests of the current run summed over the sources.
struct RunTotals
{
    qint64 requests = 0;
    qint64 failures = 0;

    bool everyRequestFailed() const { return requests > 0 && failures == requests; }
    // More than half: the network or the hosts, rather than a source or two.
    bool mostRequestsFailed() const { return requests > 0 && failures * 2 > requests; }
};
RunTotals runTotals(const SourceHealth &health, int sourceCount);

// The one plain line that ends a run when most of its requests failed, e.g.
// "全部 81 个请求都失败了，请检查网络或来源地址"; empty otherwise. The
// per-source lines before it say which sources and why.
QString failedRequestsLine(const RunTotals &totals);
