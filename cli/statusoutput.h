#pragma once

#include <QString>

#include <cstdio>
#include <mutex>

// Standard error of the command line: whole lines, and a progress line that
// a terminal redraws in place with "\r" while plain output gets it as one
// more line. A line printed while a progress line shows lifts it first and
// draws it again below. Thread-safe: Qt messages come from pool threads.
class StatusOutput
{
public:
    StatusOutput(FILE *stream, bool terminal) : m_stream(stream), m_terminal(terminal) {}

    bool isTerminal() const { return m_terminal; }

    void line(const QString &text);
    void progress(const QString &text);
    // Takes the progress line off a terminal, before the last lines.
    void endProgress();

private:
    void clearShown();
    void put(const QString &text);

    std::mutex m_mutex;
    FILE *m_stream;
    bool m_terminal;
    QString m_shown; // the progress line on the terminal now; empty when none
};
