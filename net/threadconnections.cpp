#include "threadconnections.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

std::atomic<bool> processEnding{false};

// Handles of threads that ended after the exit hooks. They stay reachable
// from here (never freed: the process is ending), so leak checkers do not
// take them for lost memory.
std::mutex leftAtExitLock;
std::vector<ThreadConnections *> *leftAtExit = new std::vector<ThreadConnections *>;

// Destroyed when its thread ends (pool threads expire when idle).
struct Holder
{
    std::unique_ptr<ThreadConnections> connections;

    ~Holder()
    {
        // Threads that outlive main() end after the exit hooks; by then
        // OpenSSL may be cleaned up and closing a TLS connection could
        // crash. The process is going away, so the handles are left.
        if (processEnding.load(std::memory_order_acquire) && connections) {
            const std::lock_guard<std::mutex> guard(leftAtExitLock);
            leftAtExit->push_back(connections.release());
        }
    }
};

thread_local Holder holder;

} // namespace

ThreadConnections *ThreadConnections::forThisThread()
{
    if (!holder.connections) {
        std::unique_ptr<ThreadConnections> made(new ThreadConnections);
        if (!made->init())
            return nullptr;
        holder.connections = std::move(made);
    }
    return holder.connections.get();
}

void ThreadConnections::releaseForThisThread()
{
    holder.connections.reset();
}

void ThreadConnections::markProcessEnding()
{
    processEnding.store(true, std::memory_order_release);
}

bool ThreadConnections::init()
{
    m_multi = curl_multi_init();
    if (!m_multi)
        return false;
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    // Without the share every new connection does a full TLS handshake;
    // that is slower, not wrong.
    m_share = curl_share_init();
    if (m_share
        && curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        curl_share_cleanup(m_share);
        m_share = nullptr;
    }
    return true;
}

ThreadConnections::~ThreadConnections()
{
    // Connections first, then the sessions they were made with.
    if (m_multi)
        curl_multi_cleanup(m_multi);
    if (m_share)
        curl_share_cleanup(m_share);
}
