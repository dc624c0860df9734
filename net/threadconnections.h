#pragma once

#include <curl/curl.h>

// libcurl state that one thread keeps from one request to the next, so that
// a request finds an open connection, a cached name and a parsed CA bundle
// left by the one before it:
//  - the multi handle holds idle connections, the DNS cache and the CA
//    store that libcurl builds for its transfers;
//  - the share handle holds TLS sessions, so that a new connection to a
//    known server (after it closed the idle one) resumes instead of doing
//    the full handshake.
// Each request still gets a fresh easy handle: nothing of one request's
// options, cookies or state can leak into the next. Only the owning thread
// touches these handles, so the share needs no lock callbacks; libcurl
// does not support one connection cache used by several threads at once.
class ThreadConnections
{
public:
    // Idle connections kept per thread (libcurl's default would be 4).
    static constexpr long kMaxIdleConnections = 8;

    // This thread's handles, made on first use; null when libcurl cannot
    // make them (the caller then works without).
    static ThreadConnections *forThisThread();
    // Closes this thread's idle connections and frees its handles.
    static void releaseForThisThread();
    // After this, threads that end leave their handles to the process's
    // end: TLS may already be torn down by then. Called from an exit hook.
    static void markProcessEnding();

    ~ThreadConnections();
    ThreadConnections(const ThreadConnections &) = delete;
    ThreadConnections &operator=(const ThreadConnections &) = delete;

    CURLM *multi() const { return m_multi; }
    CURLSH *share() const { return m_share; }

private:
    ThreadConnections() = default;
    bool init();

    CURLM *m_multi = nullptr;
    CURLSH *m_share = nullptr;
};
