#pragma once

struct BenchContext;

// The results table at a million words: opening it, sorting and filtering
// it, taking in a batch of new words; then the window following a run of
// many threads, with the longest stall of the GUI thread.
void runResultsBench(BenchContext &context);
