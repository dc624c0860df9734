#pragma once

struct BenchContext;

// Requests per second of real runs (scheduler tick, top-up, per-source gate,
// pool) against the fixture at its latency, next to the ideal of threads ÷
// latency, over http and https; client CPU per request.
void runHarvestBench(BenchContext &context);
