/*
 * Measures what bare libcurl can reach on one thread. A loop lets the multi handle move data,
 * collects finished transfers, replaces each with a fresh one and then waits for activity, until
 * the time is up. Connections live in the multi handle and TLS sessions in the share handle, so
 * both outlast the short-lived easy handles.
 */
#include "curlmulticlient.h"

#include "measure.h"

#include <QElapsedTimer>

#include <curl/curl.h>

#include <set>

namespace {

// Must report the full size, since libcurl takes a smaller count as a write error and fails the
// transfer.
size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

CURL *makeTransfer(const QString &url)
{
    CURL *handle = curl_easy_init();
    if (!handle)
        return nullptr;
    curl_easy_setopt(handle, CURLOPT_URL, url.toUtf8().constData());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
    // The parsed CA store stays in the multi handle only for one file.
    curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char *>(nullptr));
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    return handle;
}

} // namespace

CurlMultiFigures runCurlMultiClient(const QStringList &urls, int concurrency, long hostConnections,
                                    double warmSeconds, double seconds)
{
    CurlMultiFigures figures;
    if (urls.isEmpty() || concurrency < 1)
        return figures;
    CURLM *multi = curl_multi_init();
    CURLSH *share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, hostConnections);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 256L);

    QElapsedTimer clock;
    clock.start();
    const qint64 warmNs = qint64(warmSeconds * 1e9);
    const qint64 endNs = warmNs + qint64(seconds * 1e9);
    int next = 0;
    std::set<CURL *> inFlight;
    qint64 counting = -1; // process CPU when counting began
    // Takes the URLs in turn, so three URLs give indexes 0, 1, 2, 0. A handle that can't be made
    // or added is dropped, leaving one transfer fewer in flight.
    const auto add = [&] {
        CURL *handle = makeTransfer(urls.at(next++ % urls.size()));
        if (!handle)
            return;
        curl_easy_setopt(handle, CURLOPT_SHARE, share);
        if (curl_multi_add_handle(multi, handle) == CURLM_OK)
            inFlight.insert(handle);
        else
            curl_easy_cleanup(handle);
    };
    for (int i = 0; i < concurrency; ++i)
        add();
    while (clock.nsecsElapsed() < endNs && !inFlight.empty()) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            CURL *handle = msg->easy_handle;
            // Read before the handle is removed below, as that makes msg invalid.
            const CURLcode result = msg->data.result;
            const qint64 now = clock.nsecsElapsed();
            if (figures.firstReplyMs < 0)
                figures.firstReplyMs = now / 1e6;
            ++figures.allRequests;
            // A request counts by when it completes, so one begun in the warm-up still counts if
            // it ends after it.
            if (now >= warmNs) {
                if (counting < 0)
                    counting = processCpuNanos();
                long connects = 0;
                curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects);
                ++figures.requests;
                figures.newConnections += connects;
                figures.failures += result == CURLE_OK ? 0 : 1;
            }
            curl_multi_remove_handle(multi, handle);
            curl_easy_cleanup(handle);
            inFlight.erase(handle);
            add();
        }
        // Returns on socket activity or after about 100 ms, which lets the loop look at the clock
        // even when no server answers.
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    const qint64 elapsed = clock.nsecsElapsed();
    if (counting >= 0) {
        figures.cpuMs = (processCpuNanos() - counting) / 1e6;
        figures.seconds = (elapsed - warmNs) / 1e9;
    }
    // What is still in flight is dropped uncounted. Easy handles go first, then the multi handle
    // and last the share, which libcurl won't free while it is in use.
    for (CURL *handle : inFlight) {
        curl_multi_remove_handle(multi, handle);
        curl_easy_cleanup(handle);
    }
    curl_multi_cleanup(multi);
    curl_share_cleanup(share);
    return figures;
}
