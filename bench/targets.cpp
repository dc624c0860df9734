/*
 * Keeps each reported figure as ready-made text beside the caller's own verdict, in order of
 * arrival, and turns the list into a single table when printed; nothing here compares a figure
 * with its target.
 */
#include "targets.h"

#include "measure.h"

void Targets::add(const QString &what, const QString &figure, const QString &target, bool met)
{
    m_entries.append({what, figure, target, met});
}

void Targets::print() const
{
    if (m_entries.isEmpty())
        return;
    printHeading(QStringLiteral("Targets"));
    QList<QStringList> rows;
    for (const Entry &entry : m_entries)
        rows.append({entry.what, entry.figure, entry.target,
                     entry.met ? QStringLiteral("met") : QStringLiteral("NOT MET")});
    printTable({QStringLiteral("what"), QStringLiteral("measured"), QStringLiteral("target"),
                QStringLiteral("")},
               rows);
}
