#pragma once

struct BenchOptions;
class Targets;

// Memory per stored word and the time of both exports on a full store.
void runExportBench(const BenchOptions &options, Targets &targets);
