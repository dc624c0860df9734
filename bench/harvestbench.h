#pragma once

struct BenchOptions;
class SuggestServer;

// Requests per second of fetch tasks on a thread pool against the fixture
// server, next to the ideal of threads / latency.
void runHarvestBench(const BenchOptions &options, SuggestServer &server);
