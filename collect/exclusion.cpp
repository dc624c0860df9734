/*
 * Finds whether a text contains any word of a list. The constructor folds the words into a trie,
 * then adds fallback links and spreads matches along them; excludes walks the result one code unit
 * at a time through next. Both sides use foldCase, and they must keep doing so or words would stop
 * matching. The constructor does not enforce the limits that validateExcludedWords checks.
 */
#include "exclusion.h"

#include "extraction.h"

#include <deque>
#include <utility>

// The root, state 0, exists even without words; it falls back to itself and matches nothing.
ExclusionFilter::ExclusionFilter() : m_fallback(1, 0), m_matches(1, 0) {}

ExclusionFilter::ExclusionFilter(const QStringList &words, bool keepLatinSpaces)
    : ExclusionFilter()
{
    // The trie of folded words; children are kept per state only while
    // building, for the breadth-first pass below.
    std::vector<std::vector<std::pair<ushort, int>>> children(1);
    for (const QString &word : words) {
        // Suggestions reach the filter cleaned; a word with a "/" or two
        // spaces would never match one unless it is cleaned the same way.
        const QString trimmed = cleanCandidate(word, keepLatinSpaces).trimmed();
        if (trimmed.isEmpty())
            continue;
        int state = 0;
        for (const QChar ch : trimmed) {
            const ushort unit = foldCase(ch.unicode());
            const auto found = m_edges.find(edgeKey(state, unit));
            if (found != m_edges.end()) {
                state = found->second;
                continue;
            }
            // The state number is the index the new entries get, so children, m_fallback and
            // m_matches must grow together.
            const int added = int(m_matches.size());
            m_edges.emplace(edgeKey(state, unit), added);
            children[size_t(state)].emplace_back(unit, added);
            children.emplace_back();
            m_fallback.push_back(0);
            m_matches.push_back(0);
            state = added;
        }
        // "Foo" and "foo" end at the same state and count once.
        if (!m_matches[size_t(state)]) {
            m_matches[size_t(state)] = 1;
            ++m_wordCount;
        }
    }

    // Each state falls back to the longest proper suffix of its path that is
    // also a path; a state matches when any state on its fallback chain does.
    std::deque<int> queue;
    // States one step from the root keep fallback 0. Breadth-first order matters because a
    // fallback is a shorter path, whose own fallback and match flag must be final before they are
    // used here.
    for (const auto &child : children[0])
        queue.push_back(child.second);
    while (!queue.empty()) {
        const int state = queue.front();
        queue.pop_front();
        for (const auto &child : children[size_t(state)]) {
            int fallback = m_fallback[size_t(state)];
            int target = next(fallback, child.first);
            while (target < 0 && fallback != 0) {
                fallback = m_fallback[size_t(fallback)];
                target = next(fallback, child.first);
            }
            const int childFallback = target < 0 ? 0 : target;
            m_fallback[size_t(child.second)] = childFallback;
            // Lets excludes test a single flag per state instead of following the chain for
            // shorter words that end at the same place.
            if (m_matches[size_t(childFallback)])
                m_matches[size_t(child.second)] = 1;
            queue.push_back(child.second);
        }
    }
}

int ExclusionFilter::next(int state, ushort unit) const
{
    const auto found = m_edges.find(edgeKey(state, unit));
    return found == m_edges.end() ? -1 : found->second;
}

ushort ExclusionFilter::foldCase(ushort unit)
{
    if (unit < 0x80)
        return unit >= 'A' && unit <= 'Z' ? ushort(unit + ('a' - 'A')) : unit;
    // No capital letters lie between 0x80 and 0xBF, so the property lookups below can be skipped.
    if (unit < 0xC0)
        return unit;
    const QChar ch(unit);
    // Capitals of other scripts, such as Greek or Cyrillic, stay as they are and match only
    // exactly.
    if ((ch.isUpper() || ch.isTitleCase()) && ch.script() == QChar::Script_Latin)
        return ch.toLower().unicode();
    return unit;
}

bool ExclusionFilter::excludes(const QString &suggestion) const
{
    if (m_wordCount == 0)
        return false;
    int state = 0;
    // With the words "abc" and "bd", the text "abd" follows a and b, finds no d after "ab", falls
    // back to "b" and from there reaches "bd", a match. The text is never rescanned, as the state
    // remembers the useful suffix.
    for (const QChar ch : suggestion) {
        const ushort unit = foldCase(ch.unicode());
        int target = next(state, unit);
        while (target < 0 && state != 0) {
            state = m_fallback[size_t(state)];
            target = next(state, unit);
        }
        state = target < 0 ? 0 : target;
        if (m_matches[size_t(state)])
            return true;
    }
    return false;
}

QString validateExcludedWords(const QStringList &words)
{
    if (words.size() > kMaxExcludedWords)
        return QStringLiteral("排除词最多 %1 个，现有 %2 个").arg(kMaxExcludedWords).arg(words.size());
    for (const QString &word : words) {
        // Measured in UTF-16 units on the word as given, before any cleaning or trimming.
        if (word.size() > kMaxExcludedWordLength)
            return QStringLiteral("排除词“%1…”超过 %2 个字")
                .arg(word.left(10))
                .arg(kMaxExcludedWordLength);
    }
    return QString();
}
