#pragma once

#include "netoptions.h"

#include "engine.h"
#include "extraction.h"
#include "fetchoutcome.h"
#include "keywordstore.h"
#include "recordsample.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

class ExclusionFilter;

// The per-request diagnostic lines ("lexifold.fetch", debug level).
Q_DECLARE_LOGGING_CATEGORY(lcFetch)

struct FetchContext
{
    // Sees every kept candidate; the engine thins these out for the record pane.
    std::function<void(const QString &)> showSample;
    // The seed-word rule, read when the reply is merged.
    std::function<bool()> requireRoot;
    // Set when the window closes: the request is aborted, no more samples
    // are shown and nothing is merged.
    const std::atomic<bool> *cancel = nullptr;
    // The request's URL template; empty means the source's own.
    QString urlTemplate;
    // The store's runId when the task was started.
    std::uint64_t runId = 0;
    // The source's number in the store's evidence; -1 notes none.
    int sourceIndex = -1;
    tNetOptions net; // time-outs and the reply size cap
    // The proxy for libcurl (scheme://host:port, or empty for a direct
    // connection); with proxyFromEnvironment libcurl reads http_proxy and
    // the like itself and proxy is ignored.
    QString proxy;
    bool proxyFromEnvironment = true;
    // user:password for the proxy, from the environment; empty for none.
    QString proxyUserPwd;

    // An expanded query (the seed with a modifier): its suggestions are
    // merged as if the seed itself had been asked, and the request is not
    // made at all once the seed has quotaCap words.
    QString mergeAs;
    int quotaCap = -1;
    // Words the user never wants; counted into *excluded when dropped.
    const ExclusionFilter *exclude = nullptr;
    std::atomic<int> *excluded = nullptr;
    // How candidates are cleaned and how long they may be.
    tTextRules text;
};

// What one fetch learned, for the source's health figures.
struct FetchResult
{
    int curlCode = 0;        // libcurl's result; 0 when the transfer succeeded
    int httpStatus = 0;      // final status; 0 when no response arrived
    bool tooBig = false;     // the reply passed the size cap
    bool cancelled = false;
    bool hasContent = false; // the reply text is not empty
    bool emptyMarker = false;
    int itemCount = 0;       // candidates kept from the reply
    int tooLong = 0;         // candidates dropped as longer than the limit
    int added = 0;           // new words stored
    bool skipped = false;    // not asked: the seed already had its quota
    qint64 elapsedMs = 0;
    QByteArray retryAfter;   // the final response's Retry-After value, if any
    QString failure;         // why the reply was not used; empty when it was
};

// Asks one source about one keyword and merges the new suggestions into the
// store one layer below the keyword. A failed transfer or a reply whose
// final status is not 2xx yields nothing: error pages are not suggestions.
FetchResult fetchSuggestions(const tEngine &engine, const QString &keyword, KeywordStore &store,
                             const FetchContext &ctx);

// The reply text of a body: UTF-8 up to the first zero byte.
QString decodeReply(const QByteArray &body);

// text with every C0 and C1 control character and DEL written as \xHH, so
// that a reply cannot send escape sequences to a terminal.
QString escapeControlCharacters(const QString &text);

// A reply as the diagnostic lines show it: at most the first 1,000
// characters, control characters escaped, and the full length when it was
// cut.
QString diagnosticText(const QString &text);

// The outcome of a fetch for the source's health figures, and the pause its
// server asked for (-1 for none).
FetchOutcome outcomeOf(const FetchResult &result);
qint64 retryAfterMsOf(const FetchResult &result, qint64 nowEpochMs);
