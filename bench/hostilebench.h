#pragma once

struct BenchContext;

// The window at many threads against hostile replies (50 MB bodies, gzip
// bombs, endless bodies): peak resident memory while the replies arrive and
// how long closing the window takes with every thread in a transfer.
void runHostileBench(BenchContext &context);
