#pragma once

#include <QString>
#include <QStringList>

#include <unordered_map>
#include <vector>

// Bounds of the exclusion list the options accept.
constexpr int kMaxExcludedWords = 20000;
constexpr int kMaxExcludedWordLength = 100;

// Drops suggestions that contain any of a list of words. Latin letters
// match regardless of case; everything else (Chinese included) must match
// exactly. All words are searched in one pass over the suggestion (an
// Aho-Corasick automaton), so thousands of words cost about as much as one.
// Immutable once built: any number of threads may call excludes() at once.
class ExclusionFilter
{
public:
    ExclusionFilter();
    // Words are cleaned as suggestions are (cleanCandidate() with
    // keepLatinSpaces) and trimmed; empty ones are ignored.
    explicit ExclusionFilter(const QStringList &words, bool keepLatinSpaces = true);

    bool excludes(const QString &suggestion) const;

    bool isEmpty() const { return m_wordCount == 0; }
    // Distinct words after cleaning, trimming and case folding.
    int wordCount() const { return m_wordCount; }

    // Lower case for Latin letters, every other code unit unchanged, so a
    // folded text keeps its length.
    static ushort foldCase(ushort unit);

private:
    static quint64 edgeKey(int state, ushort unit)
    {
        return (quint64(quint32(state)) << 16) | unit;
    }
    int next(int state, ushort unit) const;

    // Goto edges of the automaton by (state, folded unit); state 0 is the root.
    std::unordered_map<quint64, int> m_edges;
    std::vector<int> m_fallback;
    // A word ends at this state or at one of its fallbacks.
    std::vector<char> m_matches;
    int m_wordCount = 0;
};

// Error text for the user, or an empty string when the list is usable.
QString validateExcludedWords(const QStringList &words);
