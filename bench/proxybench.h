#pragma once

struct BenchContext;

// Scale-out through a proxy list: the harvest rate of one source that its
// service limits per client address, with 1, 2, 4, 8 loopback proxies, and
// with one dead member among four.
void runProxyBench(BenchContext &context);
