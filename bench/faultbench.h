#pragma once

struct BenchContext;

// Harvest rate with one source that never answers next to all healthy, over
// the same window.
void runFaultBench(BenchContext &context);
