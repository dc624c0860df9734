#pragma once

#include <QString>
#include <QStringList>

struct BenchOptions
{
    int words = 1000000;      // store size for the memory and export figures
    int seeds = 1000;
    int limit = 0;            // words per spreadsheet cell; 0: words / seeds
    int latencyMs = 100;      // fixture server's delay per reply
    int threads = 10;         // pool threads of the harvest
    int requests = 500;       // requests of the harvest
    int suggestions = 10;     // suggestions per fixture reply
    int replyRounds = 200;    // timed passes over each typical reply
    QStringList sections{"export", "replies", "harvest"};
    QString serverScript = QStringLiteral(LEXIFOLD_SUGGEST_SERVER);
    QString python = QStringLiteral(LEXIFOLD_SYSTEM_PYTHON);

    bool wants(const QString &section) const { return sections.contains(section); }
};

// Reads the command line; exits with usage text on bad input.
BenchOptions parseBenchOptions(const QStringList &arguments);
