#pragma once

#include "engine.h"
#include "keywordstore.h"
#include "recordsample.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

struct FetchContext
{
    // Sees every kept candidate; the window thins these out with offerSample.
    std::function<void(const QString &)> showSample;
    // The seed-word rule, read when the reply is merged.
    std::function<bool()> requireRoot;
    // Set when the window closes: the request is aborted, no more samples
    // are shown and nothing is merged.
    const std::atomic<bool> *cancel = nullptr;
    // The store's runId when the task was started.
    std::uint64_t runId = 0;
    int timeoutSeconds = 30;
};

// Asks one source about one keyword and merges the new suggestions into the
// store one layer below the keyword. Failures only mean fewer words.
void fetchSuggestions(const tEngine &engine, const QString &keyword, KeywordStore &store,
                      const FetchContext &ctx);

// The reply text of a body: UTF-8 up to the first zero byte.
QString decodeReply(const QByteArray &body);
