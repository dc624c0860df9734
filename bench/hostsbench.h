#pragma once

struct BenchContext;

// The engine against 27 hosts, each behind a delaying relay, beside a
// minimal libcurl-multi client: round trips, CPU per request, throughput,
// the first request and, in the window, the longest event-loop stall.
void runHostsBench(BenchContext &context);
