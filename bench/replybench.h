#pragma once

struct BenchOptions;
class SuggestServer;
class Targets;

// CPU time per reply of the extraction path (cleaning and patterns) over a
// typical reply of every source, and of the charset decoding of a reply.
void runReplyBench(const BenchOptions &options, SuggestServer &server, Targets &targets);
