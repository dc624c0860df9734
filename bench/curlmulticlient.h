#pragma once

#include <QStringList>

// The limit the program is measured against: a minimal libcurl-multi
// client on the calling thread, nothing but transfers. It keeps
// `concurrency` requests in flight, each to the next URL of the list in
// turn, with at most hostConnections connections per host, and counts what
// completes between warmSeconds and warmSeconds + seconds after its start.
struct CurlMultiFigures
{
    double seconds = 0;
    qint64 requests = 0;
    qint64 allRequests = 0; // warm-up included
    qint64 failures = 0;
    qint64 newConnections = 0; // opened by the requests counted
    double cpuMs = 0;          // this process, over the counted time
    double firstReplyMs = -1;  // from the start to the first completed request

    double rate() const { return seconds > 0 ? requests / seconds : 0; }
    double cpuMsPerRequest() const { return requests ? cpuMs / requests : 0; }
};

CurlMultiFigures runCurlMultiClient(const QStringList &urls, int concurrency, long hostConnections,
                                    double warmSeconds, double seconds);
