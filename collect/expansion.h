#pragma once

#include <QString>
#include <QStringList>

// Expansion modifiers: extra queries made from a seed by patterns in which
// "*" stands for the seed, so that "* a" asks the services about "seed a"
// as well and reaches suggestions the bare seed never shows.

// Bounds of a pattern list; longer lists make every seed cost too many
// requests.
constexpr int kMaxModifierPatterns = 200;
constexpr int kMaxModifierPatternLength = 50;

extern const QChar kSeedMark; // '*'

// "* a" … "* z", "* 0" … "* 9", then the common Chinese question forms.
QStringList defaultModifierPatterns();

// Every pattern with each "*" replaced by the seed, in pattern order.
// Patterns without "*" are skipped; results are trimmed, and those that are
// empty, equal to the seed or already listed are dropped. An empty seed
// expands to nothing.
QStringList expandQueries(const QString &seed, const QStringList &patterns);

// The lines of an edited list: trimmed, blank ones dropped.
QStringList splitNonBlankLines(const QString &text);

// An error text for the user, or an empty string when the list is usable.
QString validateModifierPatterns(const QStringList &patterns);
