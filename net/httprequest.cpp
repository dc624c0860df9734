#include "httprequest.h"

#include "contentdecoder.h"
#include "replybudget.h"
#include "responsedecoding.h"
#include "transferloop.h"

#include <QDebug>
#include <QtMath>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include <unistd.h>

namespace {

// Once per process; concurrent first constructions wait for the one that
// runs it. There is deliberately no matching curl_global_cleanup: other
// threads may still be using libcurl when the program ends.
void initLibcurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
        if (rc != CURLE_OK)
            qWarning().noquote() << QStringLiteral("libcurl initialization failed: ")
                                        + QString::fromUtf8(curl_easy_strerror(rc));
        // Registered after TLS was initialized, so it runs before TLS's own
        // exit clean-up: no connection is closed after that.
        std::atexit(&TransferLoop::shutdown);
    });
}

std::atomic<bool> reuseConnections{true};

// Whether libcurl's built-in CA bundle exists and can be read.
bool platformBundleReadable()
{
    static const bool readable = [] {
        CURL *handle = curl_easy_init();
        char *path = nullptr;
        const bool ok = handle && curl_easy_getinfo(handle, CURLINFO_CAINFO, &path) == CURLE_OK
                        && path && ::access(path, R_OK) == 0;
        curl_easy_cleanup(handle);
        return ok;
    }();
    return readable;
}

// How long one wait for socket activity may last. With a cancel flag the
// wait is short so that a cancel is seen quickly even on a silent
// connection; libcurl's own loop would only look about once a second.
constexpr int kCancelPollMs = 50;
constexpr int kIdlePollMs = 1000;

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The loop's own time-out normally ends a transfer first; this one also
// covers a request that waited for a free connection all along.
constexpr qint64 kDeadlineGraceMs = 200;

// A server's coding name in an error text is cut to this.
constexpr int kMaxCodingNameChars = 64;

// A QByteArray cannot grow past this; refusing the data ends the transfer
// with a write error instead of aborting the process.
constexpr qint64 kMaxCollectedBytes = std::numeric_limits<int>::max() - 64;

// Appends unless that would make bytes longer than limit. Returns the
// count taken; anything else makes libcurl end the transfer at once.
size_t appendWithin(QByteArray *bytes, const char *data, size_t size, size_t count,
                    qint64 limit, bool *overLimit)
{
    const size_t total = size * count;
    if (total == 0)
        return 0;
    if (total > size_t(kMaxCollectedBytes) || bytes->size() + qint64(total) > limit) {
        *overLimit = true;
        return 0;
    }
    // An exception must not unwind through libcurl's C frames.
    try {
        bytes->append(data, int(total));
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return total;
}

} // namespace

void HttpRequest::setConnectionReuse(bool on)
{
    // Switched back on before the loop was idle, what it keeps stays: a
    // drop at the next idle moment would close connections made since.
    const bool was = reuseConnections.exchange(on, std::memory_order_relaxed);
    if (was == on)
        return;
    if (TransferLoop *loop = TransferLoop::instance()) {
        if (on)
            loop->keepConnections();
        else
            loop->dropConnections();
    }
}

bool HttpRequest::connectionReuse()
{
    return reuseConnections.load(std::memory_order_relaxed);
}

void HttpRequest::setHostConnections(int count)
{
    TransferLoop::setHostConnections(count);
}

int HttpRequest::hostConnections()
{
    return int(TransferLoop::hostConnections());
}

void HttpRequest::wakeCancelled()
{
    // No loop yet: no transfer waits on one.
    if (TransferLoop *loop = TransferLoop::existing())
        loop->wakeWaiters();
}

HttpRequest::HttpRequest()
    : m_replyBudget(ReplyBudget::kDefaultBytes)
    , m_transfer(std::make_unique<TransferState>())
{
    initLibcurlOnce();
    m_curlHandle = curl_easy_init();
    if (!m_curlHandle)
        qDebug().noquote() << QStringLiteral("curl_easy_init 失败");

    m_requestHeaders.insert("Accept", "*/*");
    m_requestHeaders.insert("Accept-Encoding", "gzip, deflate");
    m_requestHeaders.insert("Connection", "Keep-Alive");
    m_requestHeaders.insert("Proxy-Connection", "Keep-Alive");
    m_requestHeaders.insert("User-Agent",
                            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                            "(KHTML, like Gecko) Chrome/97.0.4280.67 Safari/537.36 "
                            "Edg/97.0.664.52");
    m_requestHeaders.insert("Accept-Language",
                            "zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6,fa;q=0.5,"
                            "pt;q=0.4,ja;q=0.3,zh-TW;q=0.2");
}

HttpRequest::~HttpRequest()
{
    dropBody();
    if (m_curlHandle)
        curl_easy_cleanup(m_curlHandle);
    curl_slist_free_all(m_headerList);
}

void HttpRequest::setMaxBodyBytes(qint64 bytes)
{
    m_maxBodyBytes = qBound<qint64>(0, bytes, kMaxCollectedBytes);
}

void HttpRequest::setHeader(const QString &name, const QString &value)
{
    m_requestHeaders.insert(name.toUtf8(), value.toUtf8());
}

QByteArray HttpRequest::get(const QString &url)
{
    m_requestUrl = url;
    m_urlChain.append(url);

    const bool reuse = connectionReuse();
    setOptions();
    CURLcode rc = perform(reuse);
    // A cancel that comes as the last bytes arrive still counts: the
    // caller no longer wants the reply.
    if (cancelRequested()) {
        m_cancelled = true;
        rc = CURLE_ABORTED_BY_CALLBACK;
    }
    const QString decoding = m_cancelled ? QString() : decodingFailure(&rc);
    m_curlCode = int(rc);
    if (m_bodyTooLarge && m_budgetSpent)
        m_errorText = QStringLiteral("Replies of all transfers together larger than %1 bytes")
                          .arg(m_replyBudget);
    else if (m_bodyTooLarge)
        m_errorText = QStringLiteral("Reply larger than %1 bytes").arg(m_maxBodyBytes);
    else if (m_headersTooLarge)
        m_errorText = QStringLiteral("Reply headers larger than %1 bytes").arg(kMaxHeaderBytes);
    else if (!decoding.isEmpty())
        m_errorText = decoding;
    else if (rc != CURLE_OK)
        m_errorText = QString::fromUtf8(curl_easy_strerror(rc));

    // Whatever arrived of an incomplete reply is dropped undecoded: a cut
    // body would only yield cut words, and detection over it is wasted.
    const bool complete = rc == CURLE_OK;
    if (!complete)
        dropBody();
    parseResponse(complete);
    return m_body;
}

// Why the body could not be decoded, with rc turned into the matching
// failure; empty when it could. A compressed body whose data stops before
// its end (whatever framed it: a Content-Length, chunks or the connection's
// end) is as broken as a damaged one.
QString HttpRequest::decodingFailure(CURLcode *rc) const
{
    if (m_bodyTooLarge || m_headersTooLarge)
        return QString();
    QString failure;
    if (m_decoder && !m_decoder->supported())
        failure = QStringLiteral("Unsupported content coding: ")
                  + QString::fromLatin1(m_contentEncoding.left(kMaxCodingNameChars));
    else if (m_bodyDamaged)
        failure = QStringLiteral("Compressed reply body damaged");
    else if (*rc == CURLE_OK && m_decoder && !m_decoder->complete())
        failure = QStringLiteral("Compressed reply body incomplete");
    if (!failure.isEmpty() && (*rc == CURLE_OK || *rc == CURLE_WRITE_ERROR))
        *rc = CURLE_BAD_CONTENT_ENCODING;
    return failure;
}

void HttpRequest::dropBody()
{
    m_body = QByteArray();
    ReplyBudget::giveBack(m_budgetTaken);
    m_budgetTaken = 0;
}

void HttpRequest::setOptions()
{
    CURL *h = m_curlHandle;
    // libcurl copies every string option, so temporaries are enough.
    curl_easy_setopt(h, CURLOPT_URL, m_requestUrl.toUtf8().constData());

    if (!m_userAgent.isEmpty())
        m_requestHeaders["User-Agent"] = m_userAgent.toUtf8();
    // The map's ascending key order is the order the lines are sent in.
    for (auto it = m_requestHeaders.constBegin(); it != m_requestHeaders.constEnd(); ++it) {
        const QByteArray line = it.key() + ": " + it.value();
        m_headerList = curl_slist_append(m_headerList, line.constData());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_headerList);

    curl_easy_setopt(h, CURLOPT_TIMEOUT, long(m_timeout));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(m_connectTimeout));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    if (!m_cookie.isEmpty())
        curl_easy_setopt(h, CURLOPT_COOKIE, m_cookie.toUtf8().constData());
    if (!m_cookieFile.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, m_cookieFile.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_COOKIEJAR, m_cookieFile.toUtf8().constData());
    }
    // Required for use from many threads at once.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Certificate and host name checks stay at libcurl's defaults (on),
    // against the platform's trusted certificates unless told otherwise.
    if (!m_caInfo.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, m_caInfo.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char *>(nullptr));
    } else if (platformBundleReadable()) {
        // libcurl keeps the parsed certificates in the loop's multi handle
        // only when they come from one file; otherwise every new connection
        // parses the whole bundle again (about 30 ms of CPU). Where libcurl
        // names both a bundle and a directory (Debian), the bundle is made
        // from that directory's certificates, so the bundle alone suffices.
        curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char *>(nullptr));
    }
    if (!m_proxy.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_PROXY, m_proxy.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
        curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
    } else if (m_proxyUrlSet) {
        // An empty string is what keeps libcurl away from http_proxy.
        curl_easy_setopt(h, CURLOPT_PROXY, m_proxyUrl.toUtf8().constData());
        if (m_proxyUrl.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
            curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L);
    }
    if (!m_proxyUserPwd.isEmpty())
        curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, m_proxyUserPwd.toUtf8().constData());
    // No CURLOPT_ACCEPT_ENCODING: libcurl then leaves the body as it comes
    // and ContentDecoder undoes it, checking that it ends. Our own
    // Accept-Encoding line is what the server sees.
    // Less than one byte a second over the stall time counts as stalled.
    // libcurl averages the speed over several seconds, so once bytes have
    // come it reacts late; perform() watches the gap after the last byte.
    const bool stallCheck = m_stallTimeout > 0;
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, stallCheck ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stallCheck ? long(m_stallTimeout) : 0L);
    curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 1800L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, long(kMaxRedirects));
    // No redirect may lead to file://, ftp:// or other schemes.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpRequest::onBodyData);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpRequest::onHeaderData);

    if (m_cancelFlag) {
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &HttpRequest::onProgress);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
}

bool HttpRequest::cancelRequested() const
{
    return m_cancelFlag && m_cancelFlag->load(std::memory_order_acquire);
}

CURLcode HttpRequest::perform(bool reuse)
{
    if (!m_curlHandle)
        return CURLE_BAD_FUNCTION_ARGUMENT;
    if (!reuse) {
        curl_easy_setopt(m_curlHandle, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(m_curlHandle, CURLOPT_FORBID_REUSE, 1L);
    }
    if (TransferLoop *loop = TransferLoop::instance()) {
        const CURLcode result = runOnLoop(loop);
        if (result != CURLE_FAILED_INIT || m_transfer->lastByteMs.load() != 0)
            return result;
    }
    // No loop (libcurl could not make one, or the process is ending): a
    // transfer of its own, on this thread, where the progress callback
    // watches the cancel flag again.
    curl_easy_setopt(m_curlHandle, CURLOPT_NOPROGRESS, m_cancelFlag ? 0L : 1L);
    CURLM *multi = curl_multi_init();
    if (!multi)
        return curl_easy_perform(m_curlHandle);
    const CURLcode result = runOn(multi);
    curl_multi_cleanup(multi);
    return result;
}

void HttpRequest::noteByte()
{
    m_transfer->lastByteMs.store(steadyMs(), std::memory_order_relaxed);
}

// Why this thread gives up on the transfer itself: the cancel flag, no byte
// for the stall time, or the whole time spent (waiting for a connection
// included). CURLE_OK when none of them.
CURLcode HttpRequest::ownTimeoutOrCancel(qint64 deadlineMs) const
{
    if (cancelRequested())
        return CURLE_ABORTED_BY_CALLBACK;
    if (msUntilStall() <= 0 || steadyMs() >= deadlineMs)
        return CURLE_OPERATION_TIMEDOUT;
    return CURLE_OK;
}

// Until the stall time-out counted from the last byte; at most 0 once it
// has passed. No watch, or no byte yet: never.
qint64 HttpRequest::msUntilStall() const
{
    const qint64 last = m_transfer->lastByteMs.load(std::memory_order_relaxed);
    if (m_stallTimeout <= 0 || last == 0)
        return std::numeric_limits<qint64>::max();
    return last + qint64(m_stallTimeout) * 1000 - steadyMs();
}

// Hands the transfer to the loop and takes the body out of its inbox as it
// comes. Whatever ends the transfer early on this side (a refused body,
// cancel, stall, time-out) asks the loop to abandon it, and the wait goes
// on until the loop has let go of the handle.
CURLcode HttpRequest::runOnLoop(TransferLoop *loop)
{
    // Handed over, the transfer could go out on a kept connection at once.
    if (cancelRequested())
        return CURLE_ABORTED_BY_CALLBACK;
    TransferState &state = *m_transfer;
    m_viaLoop = true;
    // This thread watches the cancel flag and abandons the transfer; a
    // progress call per transfer at every turn of the loop would only
    // repeat that on the loop thread.
    curl_easy_setopt(m_curlHandle, CURLOPT_NOPROGRESS, 1L);
    if (!loop->submit(m_curlHandle, &state)) {
        m_viaLoop = false;
        return CURLE_FAILED_INIT;
    }
    const qint64 deadlineMs = steadyMs() + qint64(m_timeout) * 1000 + kDeadlineGraceMs;
    CURLcode ownResult = CURLE_OK;
    CURLcode loopResult = CURLE_OK;
    QByteArray chunk;
    for (;;) {
        bool done = false;
        bool paused = false;
        {
            std::unique_lock<std::mutex> lock(state.mutex);
            if (!state.done && state.inbox.isEmpty()) {
                // A cancel comes with wakeCancelled(); the poll only covers a
                // flag set without it, so a request usually costs its thread
                // a single wake.
                const qint64 waitMs = std::min({qint64(kIdlePollMs), deadlineMs - steadyMs(), msUntilStall()});
                state.changed.wait_for(lock, std::chrono::milliseconds(qMax<qint64>(1, waitMs)),
                                       [this, &state] {
                                           // Once abandoned, only the loop's letting go counts.
                                           return state.done || !state.inbox.isEmpty()
                                                  || (cancelRequested() && !state.abandon.load());
                                       });
            }
            chunk.swap(state.inbox);
            // The headers of the response that carries the body are all in.
            if (!chunk.isEmpty() && !m_decoder)
                m_decoder = std::make_unique<ContentDecoder>(m_contentEncoding);
            paused = state.paused;
            state.paused = false;
            done = state.done;
            loopResult = state.result;
        }
        if (!chunk.isEmpty() && ownResult == CURLE_OK
            && takeBodyBytes(chunk.constData(), size_t(chunk.size())) != size_t(chunk.size()))
            ownResult = CURLE_WRITE_ERROR;
        chunk.resize(0);
        if (done)
            break;
        if (ownResult == CURLE_OK)
            ownResult = ownTimeoutOrCancel(deadlineMs);
        if (ownResult != CURLE_OK) {
            if (!state.abandon.exchange(true))
                loop->nudge();
        } else if (paused) {
            state.resume.store(true, std::memory_order_release);
            loop->nudge();
        }
    }
    m_viaLoop = false;
    return ownResult != CURLE_OK ? ownResult : loopResult;
}

// The same loop curl_easy_perform runs internally, but with a wait short
// enough for the cancel flag to take effect within a fraction of a second,
// and a watch on the time since the last byte arrived. A transfer that is
// abandoned here is removed unfinished, and libcurl closes its connection
// rather than keeping it for the next request.
CURLcode HttpRequest::runOn(CURLM *multi)
{
    if (curl_multi_add_handle(multi, m_curlHandle) != CURLM_OK)
        return curl_easy_perform(m_curlHandle);

    const int pollMs = m_cancelFlag ? kCancelPollMs : kIdlePollMs;
    CURLcode result = CURLE_OK;
    for (;;) {
        // The progress callback aborts the transfer too, but libcurl does
        // not call it in every state; this check covers the rest.
        if (cancelRequested()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc == CURLM_OK && !running) {
            int queued = 0;
            while (CURLMsg *msg = curl_multi_info_read(multi, &queued)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == m_curlHandle)
                    result = msg->data.result;
            }
            break;
        }
        const qint64 stallLeftMs = msUntilStall();
        if (stallLeftMs <= 0) {
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        const int waitMs = int(qMin<qint64>(pollMs, stallLeftMs));
        if (mc == CURLM_OK)
            mc = curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
        if (mc != CURLM_OK) {
            result = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY
                                               : CURLE_BAD_FUNCTION_ARGUMENT;
            break;
        }
    }
    curl_multi_remove_handle(multi, m_curlHandle);
    return result;
}

void HttpRequest::parseResponse(bool decodeBody)
{
    long code = 0;
    if (m_curlHandle
        && curl_easy_getinfo(m_curlHandle, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK)
        m_statusCode = int(code);

    const tReplyHeaders reply = parseHeaderLines(m_rawHeaders);
    for (auto it = reply.headers.constBegin(); it != reply.headers.constEnd(); ++it)
        m_responseHeaders.insert(it.key(), it.value());
    m_finalHeaders = reply.finalHeaders;
    m_urlChain.append(reply.locations);

    if (!decodeBody)
        return;
    // A redirect's own Content-Type says nothing about the final body.
    m_charset = decideCharset(m_finalHeaders, m_body);
    m_body = convertToUtf8(m_body, m_charset);
}

size_t HttpRequest::onBodyData(char *data, size_t size, size_t count, void *self)
{
    auto *request = static_cast<HttpRequest *>(self);
    request->noteByte();
    const size_t total = size * count;
    if (!request->m_viaLoop)
        return request->takeBodyBytes(data, total);
    // On the loop thread: the asking thread decodes and stores.
    TransferState &state = *request->m_transfer;
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (state.abandon.load(std::memory_order_relaxed))
        return 0;
    if (state.inbox.size() >= TransferState::kInboxBytes) {
        state.paused = true;
        state.changed.notify_all();
        return CURL_WRITEFUNC_PAUSE;
    }
    // An exception must not unwind through libcurl's C frames.
    try {
        state.inbox.append(data, int(total));
    } catch (const std::bad_alloc &) {
        return 0;
    }
    // A small reply is taken whole when the transfer ends: waking the
    // asking thread for each piece costs more than the reply itself.
    if (state.inbox.size() >= TransferState::kWakeBytes)
        state.changed.notify_all();
    return total;
}

// Bytes as they came; anything but size taken ends the transfer.
size_t HttpRequest::takeBodyBytes(const char *data, size_t size)
{
    // The headers of the response that carries the body are all in.
    if (!m_decoder)
        m_decoder = std::make_unique<ContentDecoder>(m_contentEncoding);
    const ContentDecoder::Result result =
        m_decoder->feed(data, size, [this](const char *piece, size_t pieceSize) {
            return storeDecoded(piece, pieceSize);
        });
    if (result == ContentDecoder::Result::Damaged)
        m_bodyDamaged = true;
    return result == ContentDecoder::Result::Ok ? size : 0;
}

bool HttpRequest::storeDecoded(const char *data, size_t size)
{
    // Looked at for every piece: a closing window must not wait for a bomb
    // to unpack to the cap.
    if (cancelRequested())
        return false;
    if (size > size_t(kMaxCollectedBytes) || m_body.size() + qint64(size) > m_maxBodyBytes) {
        m_bodyTooLarge = true;
        return false;
    }
    const qint64 needed = m_body.size() + qint64(size);
    if (needed > m_body.capacity() && !growBodyFor(needed))
        return false;
    m_body.append(data, int(size));
    return true;
}

// Makes room for needed bytes, taking from the budget what the larger
// buffer costs beyond the free share. The buffer is sized here rather than
// by QByteArray's own growth, so that the budget counts what is allocated;
// powers of two keep the growth amortised and the size independent of how
// the bytes were cut into pieces.
bool HttpRequest::growBodyFor(qint64 needed)
{
    const qint64 capacity = qMin(m_maxBodyBytes, qint64(qNextPowerOfTwo(quint64(needed - 1))));
    const qint64 charge = qMax<qint64>(0, capacity - ReplyBudget::kFreeBytes) - m_budgetTaken;
    if (charge > 0) {
        if (!ReplyBudget::take(charge, m_replyBudget, [this] { return cancelRequested(); })) {
            m_bodyTooLarge = !cancelRequested();
            m_budgetSpent = m_bodyTooLarge;
            return false;
        }
        m_budgetTaken += charge;
        // The wait was ours, not the server's silence.
        noteByte();
    }
    // An exception must not unwind through libcurl's C frames.
    try {
        m_body.reserve(int(capacity));
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

size_t HttpRequest::onHeaderData(char *data, size_t size, size_t count, void *self)
{
    auto *request = static_cast<HttpRequest *>(self);
    request->noteByte();
    // The asking thread reads these when the body starts and at the end.
    const std::lock_guard<std::mutex> lock(request->m_transfer->mutex);
    const size_t taken = appendWithin(&request->m_rawHeaders, data, size, count, kMaxHeaderBytes,
                                      &request->m_headersTooLarge);
    if (taken > 0) {
        // libcurl hands over one whole line at a time. A status line starts
        // the next response (a redirect's, a proxy's, the final one).
        static const char kStatus[] = "HTTP/";
        static const char kCoding[] = "Content-Encoding:";
        const size_t statusSize = sizeof kStatus - 1;
        const size_t codingSize = sizeof kCoding - 1;
        if (taken >= statusSize && std::memcmp(data, kStatus, statusSize) == 0) {
            request->m_contentEncoding.clear();
        } else if (taken > codingSize && qstrnicmp(data, kCoding, uint(codingSize)) == 0) {
            if (!request->m_contentEncoding.isEmpty())
                request->m_contentEncoding += ',';
            request->m_contentEncoding +=
                QByteArray(data + codingSize, int(taken - codingSize)).trimmed();
        }
    }
    return taken;
}

int HttpRequest::onProgress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const HttpRequest *>(self)->cancelRequested() ? 1 : 0;
}
