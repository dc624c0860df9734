#pragma once

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <curl/curl.h>

// What one transfer run by the TransferLoop shares between the thread that
// asked for it and the loop thread. The loop thread writes the body bytes
// into the inbox as they arrive; the asking thread takes them out, decodes
// and stores them, so waiting for the reply budget or decoding never holds
// up the other transfers.
struct TransferState
{
    // Raw body bytes waiting for the asking thread beyond this pause the
    // transfer until they are taken (what is in flight stays bounded).
    static constexpr int kInboxBytes = 64 * 1024;
    // The asking thread is woken when this much waits (or the transfer
    // ends, or pauses); below it the bytes wait for the next wake.
    static constexpr int kWakeBytes = 16 * 1024;

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    QByteArray inbox;
    bool paused = false; // the loop paused the transfer: inbox full
    bool done = false;   // the loop let go of the handle; result is final
    CURLcode result = CURLE_OK;
    // Set by the asking thread; the loop ends the transfer unfinished.
    std::atomic<bool> abandon{false};
    std::atomic<bool> resume{false};
    // Steady-clock milliseconds of the last header or body byte; 0: none yet.
    std::atomic<qint64> lastByteMs{0};
};

// One thread that runs every transfer of the process through one libcurl
// multi handle. Keeping all connections in one place is what lets a
// request reuse the connection another thread's request to the same host
// left open; per-thread caches would each hold the wrong hosts. The same
// multi handle keeps the parsed CA store, and a share handle used only by
// this thread keeps TLS sessions, so a new connection to a known host
// resumes its session.
//
// Connections per host and in total are bounded; transfers beyond that
// wait in libcurl for a free connection. HTTP/2 servers get their requests
// multiplexed over one connection.
class TransferLoop
{
public:
    static constexpr long kDefaultHostConnections = 4;
    static constexpr long kMaxHostConnections = 64;
    static constexpr long kMaxTotalConnections = 256;

    // The process's loop, started on first use; null when libcurl cannot
    // make one or after the process began to end.
    static TransferLoop *instance();
    // The loop if one runs; never starts one.
    static TransferLoop *existing();
    // Ends the loop thread (from an exit hook, before TLS is torn down):
    // transfers still running end as failed.
    static void shutdown();

    // New connections wait while a host has this many (1 to 64).
    static void setHostConnections(long count);
    static long hostConnections();

    // Hands an easy handle over; state must outlive it until state.done.
    // False when the loop is ending (the handle stays with the caller).
    bool submit(CURL *handle, TransferState *state);
    // Wakes the loop to look at the transfers' abandon and resume flags.
    void nudge();
    // Wakes every thread waiting on a running transfer, so that one that
    // was told to cancel sees it now rather than at its next poll.
    void wakeWaiters();
    // Closes the idle connections once no transfer runs, unless
    // keepConnections() comes first.
    void dropConnections();
    void keepConnections();

    ~TransferLoop();
    TransferLoop(const TransferLoop &) = delete;
    TransferLoop &operator=(const TransferLoop &) = delete;

private:
    struct Running
    {
        CURL *handle;
        TransferState *state;
    };

    TransferLoop() = default;
    bool init();
    void run();
    void addIncoming();
    void serviceFlags();
    void collectDone();
    void finish(size_t index, CURLcode result);
    void applyLimits();
    bool makeHandles();
    void freeHandles();

    CURLM *m_multi = nullptr;
    CURLSH *m_share = nullptr;
    std::thread m_thread;

    std::mutex m_lock; // guards m_incoming and m_stopping
    std::vector<Running> m_incoming;
    bool m_stopping = false;
    std::atomic<bool> m_attention{false};
    std::atomic<bool> m_dropWanted{false};
    std::atomic<bool> m_wakeWanted{false};

    // Loop thread only.
    std::vector<Running> m_running;
    long m_appliedHostLimit = 0;
};
