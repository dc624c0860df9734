#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// Resident set size of the process in bytes (from /proc/self/statm).
std::int64_t residentBytes();

// Bytes handed out by malloc and not yet freed (glibc mallinfo2).
std::int64_t heapInUseBytes();

// CPU time of the calling thread in nanoseconds.
std::int64_t threadCpuNanos();

// CPU time of the whole process in nanoseconds.
std::int64_t processCpuNanos();

// User plus system CPU time of another process in nanoseconds (from
// /proc/<pid>/stat); -1 when it cannot be read.
std::int64_t otherProcessCpuNanos(qint64 pid);

// The child process of this one that listens on 127.0.0.1:port; -1 when
// there is none.
qint64 childListeningOn(int port);

// One result line: "  <label>: <value>", label padded so values line up.
void printFigure(const QString &label, const QString &value);
void printHeading(const QString &title);
// A plain indented line of text.
void printNote(const QString &text);

// Rows under a header, columns padded to line up (wide characters count
// twice, as a terminal shows them).
void printTable(const QStringList &header, const QList<QStringList> &rows);

// Number formatting shared by the sections.
QString fixed(double value, int decimals);
QString percent(double share);
