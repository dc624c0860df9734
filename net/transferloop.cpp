#include "transferloop.h"

#include <QtGlobal>

#include <system_error>

namespace {

std::mutex instanceLock;
TransferLoop *loop = nullptr; // never freed: requests may hold it to the end
bool ended = false;
std::atomic<long> hostLimit{TransferLoop::kDefaultHostConnections};

// Without activity the loop still looks at its flags this often; every
// submit, abandon and resume wakes it at once.
constexpr int kIdleWaitMs = 1000;

} // namespace

TransferLoop *TransferLoop::instance()
{
    const std::lock_guard<std::mutex> guard(instanceLock);
    if (!loop && !ended) {
        auto *made = new TransferLoop;
        if (!made->init()) {
            delete made;
            return nullptr;
        }
        loop = made;
    }
    return ended ? nullptr : loop;
}

TransferLoop *TransferLoop::existing()
{
    const std::lock_guard<std::mutex> guard(instanceLock);
    return ended ? nullptr : loop;
}

void TransferLoop::shutdown()
{
    TransferLoop *running = nullptr;
    {
        const std::lock_guard<std::mutex> guard(instanceLock);
        ended = true;
        running = loop;
    }
    if (!running)
        return;
    {
        const std::lock_guard<std::mutex> guard(running->m_lock);
        running->m_stopping = true;
        if (running->m_multi)
            curl_multi_wakeup(running->m_multi);
    }
    if (running->m_thread.joinable())
        running->m_thread.join();
}

void TransferLoop::setHostConnections(long count)
{
    hostLimit.store(qBound(1L, count, kMaxHostConnections), std::memory_order_relaxed);
    const std::lock_guard<std::mutex> guard(instanceLock);
    if (loop && !ended)
        loop->nudge();
}

long TransferLoop::hostConnections()
{
    return hostLimit.load(std::memory_order_relaxed);
}

TransferLoop::~TransferLoop()
{
    freeHandles();
}

bool TransferLoop::init()
{
    if (!makeHandles())
        return false;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        freeHandles();
        return false;
    }
    return true;
}

bool TransferLoop::makeHandles()
{
    CURLM *multi = curl_multi_init();
    if (!multi)
        return false;
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, kMaxTotalConnections);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxTotalConnections);
    m_appliedHostLimit = hostConnections();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, m_appliedHostLimit);
    // Only this thread uses the share, so it needs no lock callbacks.
    // Without it every new connection does a full handshake: slower, not
    // wrong.
    CURLSH *share = curl_share_init();
    if (share
        && curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        curl_share_cleanup(share);
        share = nullptr;
    }
    const std::lock_guard<std::mutex> guard(m_lock);
    m_multi = multi;
    m_share = share;
    return true;
}

void TransferLoop::freeHandles()
{
    CURLM *multi = nullptr;
    CURLSH *share = nullptr;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        multi = m_multi;
        share = m_share;
        m_multi = nullptr;
        m_share = nullptr;
    }
    // Connections first, then the sessions they were made with.
    if (multi)
        curl_multi_cleanup(multi);
    if (share)
        curl_share_cleanup(share);
}

bool TransferLoop::submit(CURL *handle, TransferState *state)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    if (m_stopping)
        return false;
    // While the loop drops its connections it has no multi handle for a
    // moment; the transfer waits for the next one instead of going out on
    // a connection of its own.
    m_incoming.push_back({handle, state});
    if (m_multi)
        curl_multi_wakeup(m_multi);
    return true;
}

void TransferLoop::nudge()
{
    m_attention.store(true, std::memory_order_release);
    const std::lock_guard<std::mutex> guard(m_lock);
    if (m_multi)
        curl_multi_wakeup(m_multi);
}

void TransferLoop::wakeWaiters()
{
    m_wakeWanted.store(true, std::memory_order_release);
    nudge();
}

void TransferLoop::dropConnections()
{
    m_dropWanted.store(true, std::memory_order_release);
    nudge();
}

void TransferLoop::keepConnections()
{
    m_dropWanted.store(false, std::memory_order_release);
}

void TransferLoop::run()
{
    for (;;) {
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping)
                break;
        }
        addIncoming();
        if (m_attention.exchange(false, std::memory_order_acq_rel))
            serviceFlags();
        applyLimits();
        int active = 0;
        curl_multi_perform(m_multi, &active);
        collectDone();
        if (m_running.empty() && m_dropWanted.exchange(false, std::memory_order_acq_rel)) {
            freeHandles();
            if (!makeHandles()) {
                // Nothing to run transfers on: end as if the process ended.
                const std::lock_guard<std::mutex> guard(m_lock);
                m_stopping = true;
                break;
            }
            // Transfers handed over meanwhile found no handle to wake.
            continue;
        }
        curl_multi_poll(m_multi, nullptr, 0, kIdleWaitMs, nullptr);
    }

    // Ending: nothing that waits for a reply may be left waiting.
    while (!m_running.empty())
        finish(m_running.size() - 1, CURLE_ABORTED_BY_CALLBACK);
    std::vector<Running> unstarted;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        unstarted.swap(m_incoming);
    }
    for (const Running &transfer : unstarted) {
        const std::lock_guard<std::mutex> guard(transfer.state->mutex);
        transfer.state->result = CURLE_FAILED_INIT;
        transfer.state->done = true;
        transfer.state->changed.notify_all();
    }
    freeHandles();
}

void TransferLoop::addIncoming()
{
    std::vector<Running> incoming;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        incoming.swap(m_incoming);
    }
    for (const Running &transfer : incoming) {
        // Set here, on the only thread that uses the share.
        if (m_share)
            curl_easy_setopt(transfer.handle, CURLOPT_SHARE, m_share);
        m_running.push_back(transfer);
        if (curl_multi_add_handle(m_multi, transfer.handle) != CURLM_OK)
            finish(m_running.size() - 1, CURLE_FAILED_INIT);
    }
}

void TransferLoop::serviceFlags()
{
    if (m_wakeWanted.exchange(false, std::memory_order_acq_rel)) {
        for (const Running &transfer : m_running) {
            const std::lock_guard<std::mutex> guard(transfer.state->mutex);
            transfer.state->changed.notify_all();
        }
    }
    for (size_t i = m_running.size(); i-- > 0;) {
        TransferState *state = m_running[i].state;
        if (state->abandon.load(std::memory_order_acquire))
            finish(i, CURLE_ABORTED_BY_CALLBACK);
        else if (state->resume.exchange(false, std::memory_order_acq_rel))
            curl_easy_pause(m_running[i].handle, CURLPAUSE_CONT);
    }
}

void TransferLoop::collectDone()
{
    int queued = 0;
    while (CURLMsg *msg = curl_multi_info_read(m_multi, &queued)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        // Read before finish(): removing the handle frees msg.
        CURL *handle = msg->easy_handle;
        const CURLcode result = msg->data.result;
        for (size_t i = 0; i < m_running.size(); ++i) {
            if (m_running[i].handle == handle) {
                finish(i, result);
                break;
            }
        }
    }
}

// Lets go of the handle, then tells its owner: after done the loop never
// touches the handle or the state again.
void TransferLoop::finish(size_t index, CURLcode result)
{
    const Running transfer = m_running[index];
    m_running[index] = m_running.back();
    m_running.pop_back();
    // An unfinished transfer's connection is closed, never kept for reuse.
    curl_multi_remove_handle(m_multi, transfer.handle);
    curl_easy_setopt(transfer.handle, CURLOPT_SHARE, static_cast<CURLSH *>(nullptr));
    const std::lock_guard<std::mutex> guard(transfer.state->mutex);
    transfer.state->result = result;
    transfer.state->done = true;
    transfer.state->changed.notify_all();
}

void TransferLoop::applyLimits()
{
    const long wanted = hostConnections();
    if (wanted != m_appliedHostLimit) {
        curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, wanted);
        m_appliedHostLimit = wanted;
    }
}
