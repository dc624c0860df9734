#pragma once

#include <QString>

#include <cstdint>

// Resident set size of the process in bytes (from /proc/self/statm).
std::int64_t residentBytes();

// Bytes handed out by malloc and not yet freed (glibc mallinfo2).
std::int64_t heapInUseBytes();

// CPU time of the calling thread in nanoseconds.
std::int64_t threadCpuNanos();

// One result line: "  <label>: <value>", label padded so values line up.
void printFigure(const QString &label, const QString &value);
void printHeading(const QString &title);

// CPU time of the whole process in nanoseconds.
std::int64_t processCpuNanos();
