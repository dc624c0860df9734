#pragma once

struct BenchOptions;

// Memory per stored word and the time of both exports on a full store.
void runExportBench(const BenchOptions &options);
