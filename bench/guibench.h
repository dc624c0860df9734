#pragma once

struct BenchContext;

// The longest pause of the window's event loop (a 5 ms timer on the GUI
// thread) during a run at several store sizes and during both exports.
void runGuiBench(BenchContext &context);
