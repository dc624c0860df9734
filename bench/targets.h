#pragma once

#include <QList>
#include <QString>

// The targets as the sections meet them, printed together at the end.
class Targets
{
public:
    void add(const QString &what, const QString &figure, const QString &target, bool met);
    // Prints nothing when no section measured a target.
    void print() const;

private:
    struct Entry
    {
        QString what;
        QString figure;
        QString target;
        bool met = false;
    };
    QList<Entry> m_entries;
};
