#pragma once

#include <QByteArray>
#include <QString>

#include <QtGlobal>

// What one request to a suggestion source came to. Ok and Empty are
// answers; Cancelled is the user's doing; everything else is a failure.
enum class FetchOutcome : int {
    Ok,            // 2xx with at least one item, even if every one was too long
    Empty,         // 2xx with the empty-data marker or no body at all
    NoMatch,       // 2xx with content but no item and no marker: the patterns no longer fit
    ConnectFailed, // could not resolve the host or proxy, or connect
    Timeout,
    Tls,           // handshake, certificate or other TLS trouble
    NetworkOther,  // any other transfer error, also a malformed (1xx or >= 600) final status
    TooBig,        // the reply went over the size cap
    Http403,
    Http429,
    Http4xx,       // other 4xx
    Http5xx,
    HttpRedirect,  // a final 3xx: redirects are not followed, so no reply came
    Cancelled      // aborted because the run was stopped; not a failure
};

constexpr int kFetchOutcomeCount = int(FetchOutcome::Cancelled) + 1;

bool isFailure(FetchOutcome outcome);

// A failure of the server or the link, as the backoff and the status mark
// see it. NoMatch is not one: the server answered, and many services send a
// "nothing found" reply without the empty-data marker, which looks the same
// as a reply whose shape has changed. It is counted, and reported when a
// source gives nothing else.
bool isServerFailure(FetchOutcome outcome);

// True when the server itself answered, so the time taken says how fast it is.
bool isTimedReply(FetchOutcome outcome);

// Short Chinese label for summaries and tooltips, e.g. "超时", "HTTP 429".
QString outcomeLabel(FetchOutcome outcome);

// Sorts what a fetch learned into one outcome. curlCode is the CURLcode of
// the transfer, httpStatus the final status (0 or less when none was read),
// tooBig whether the body hit the size cap, hasContent whether the reply
// had any text, itemCount the items the item pattern found (those dropped
// as too long included: such a reply is an answer, not one whose shape has
// changed), emptyMarker whether the reply carried the empty-data marker.
// Order: cancelled, then size cap (with CURLE_WRITE_ERROR or CURLE_OK),
// then transfer errors, then the HTTP status, then the content. The marker
// wins over items, as the fetch merges nothing when it sees the marker.
FetchOutcome classifyFetch(int curlCode, int httpStatus, bool tooBig, bool cancelled,
                           bool hasContent, int itemCount, bool emptyMarker);

// Longest pause a server can ask for or a failing source can earn.
constexpr qint64 kMaxPauseMs = 10 * 60 * 1000;

// Value of a Retry-After header in milliseconds from nowEpochMs: either
// delta-seconds (decimal, leading zeros allowed) or an HTTP date
// (IMF-fixdate, RFC 850 or asctime form, in GMT). A date in the past, one
// before 1970 included, gives 0; anything over 10 minutes gives 10 minutes;
// garbage gives -1.
qint64 parseRetryAfterMs(const QByteArray &value, qint64 nowEpochMs);

// The Retry-After to honour for a reply: only 429 and 503 carry a pause
// the program obeys. -1 when there is none to honour.
qint64 retryAfterFor(int httpStatus, const QByteArray &retryAfterHeader, qint64 nowEpochMs);
