#pragma once

struct BenchContext;

// Round trips per request of real runs through a relay that delays every
// byte each way, with connection reuse on and off, over http and https.
void runRoundTripBench(BenchContext &context);
