#pragma once

struct BenchContext;

// The history beside a harvest: the rate of real runs with the history
// written and without it (the same fixture, threads and seeds), and the
// history dialog opened over a file of many runs with one of a million
// words.
void runHistoryWindowBench(BenchContext &context);
