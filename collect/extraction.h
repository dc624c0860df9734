#pragma once

#include "engine.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Longer suggestions are noise (whole sentences, markup that slipped through).
constexpr int kMaxSuggestionLength = 25;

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
// every <b>, </b>, <em>, </em>, "/", backslash and plain space is removed,
// and any U+0000 an escape produced.
QString cleanCandidate(QString candidate);

// Group 1 of every global match of itemPattern in text, cleaned; candidates
// longer than kMaxSuggestionLength are dropped. onCandidate, when set, sees
// every kept candidate at once, in order.
//
// cancel, when given, is checked before every match: once it is set the
// search stops and the candidates found so far are returned.
//
// An invalid pattern finds nothing; an empty one is no exception (it yields
// an empty candidate at every position). Both forms give the same result;
// the QString one compiles the pattern on every call.
QStringList extractCandidates(const QString &text, const QRegularExpression &itemPattern,
                              const std::function<void(const QString &)> &onCandidate = {},
                              const std::atomic<bool> *cancel = nullptr);
QStringList extractCandidates(const QString &text, const QString &itemPattern,
                              const std::function<void(const QString &)> &onCandidate = {},
                              const std::atomic<bool> *cancel = nullptr);

// The engine's compiled item / block pattern when it still is the one its
// pattern text names; otherwise (an engine built by hand, or a copy given
// another pattern text) the text compiled now. Either way the result
// matches exactly as the text does.
QRegularExpression itemExpressionOf(const tEngine &engine);
QRegularExpression blockExpressionOf(const tEngine &engine);
