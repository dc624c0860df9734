#pragma once

struct BenchContext;

// Words per seed at depth 1 with the expansion modifiers off and on.
void runExpansionBench(BenchContext &context);
