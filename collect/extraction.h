#pragma once

#include "engine.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Longer suggestions are noise (whole sentences, markup that slipped
// through); the limit is a setting with this default and these bounds.
constexpr int kDefaultMaxSuggestionLength = 25;
constexpr int kLowestMaxSuggestionLength = 1;
constexpr int kHighestMaxSuggestionLength = 200;

// How a run cleans and bounds the words it finds; fixed when it starts.
struct tTextRules
{
    // See cleanCandidate(); false removes every space, as older versions did.
    bool keepLatinSpaces = true;
    // In UTF-16 code units, counted on the cleaned text.
    int maxLength = kDefaultMaxSuggestionLength;
};

// True when the reply carries the services' "nothing found" marker
// ,"data":[] anywhere; such a reply yields no suggestions at all.
bool hasEmptyDataMarker(const QString &reply);

// Group 1 of the last global match of pattern in reply; the whole reply when
// the pattern is empty, invalid or does not match. The QString form compiles
// the pattern on every call; the request path passes a compiled one.
QString applyBlockPattern(const QString &reply, const QRegularExpression &pattern);
QString applyBlockPattern(const QString &reply, const QString &pattern);

// Strips the markup the services put around suggestions. \u escapes are
// turned into characters first, so escaped tags go like plain ones; then
// every <b>, </b>, <em>, </em>, "/" and backslash is removed, and last the
// space rules of applySpaceRules() apply (control characters an escape or
// the reply brought become spaces first).
QString cleanCandidate(QString candidate, bool keepLatinSpaces = true);

// Group 1 of every global match of itemPattern in text, cleaned by
// rules.keepLatinSpaces; candidates longer than rules.maxLength are dropped
// and counted into *tooLong when given. onCandidate, when set, sees every
// kept candidate at once, in order.
//
// cancel, when given, is checked before every match: once it is set the
// search stops and the candidates found so far are returned.
//
// An invalid pattern finds nothing; an empty one is no exception (it yields
// an empty candidate at every position). Both forms give the same result;
// the QString one compiles the pattern on every call.
QStringList extractCandidates(const QString &text, const QRegularExpression &itemPattern,
                              const std::function<void(const QString &)> &onCandidate = {},
                              const std::atomic<bool> *cancel = nullptr,
                              const tTextRules &rules = tTextRules(), int *tooLong = nullptr);
QStringList extractCandidates(const QString &text, const QString &itemPattern,
                              const std::function<void(const QString &)> &onCandidate = {},
                              const std::atomic<bool> *cancel = nullptr,
                              const tTextRules &rules = tTextRules(), int *tooLong = nullptr);

// The engine's compiled item / block pattern when it still is the one its
// pattern text names; otherwise (an engine built by hand, or a copy given
// another pattern text) the text compiled now. Either way the result
// matches exactly as the text does.
QRegularExpression itemExpressionOf(const tEngine &engine);
QRegularExpression blockExpressionOf(const tEngine &engine);
