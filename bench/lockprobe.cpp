/*
 * Times a background thread's waits for the caller's mutex; start() joins an earlier run before it
 * clears the maximum, so one probe can serve several runs.
 */
#include "lockprobe.h"

#include <chrono>

void LockProbe::start()
{
    stop();
    m_longestNs = 0;
    m_running = true;
    m_thread = std::thread([this] {
        using Clock = std::chrono::steady_clock;
        while (m_running) {
            const Clock::time_point before = Clock::now();
            {
                // Released at once, so the probe itself hardly delays the other users.
                std::lock_guard<std::mutex> lock(m_mutex);
            }
            const qint64 waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count();
            if (waited > m_longestNs)
                m_longestNs = waited;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

void LockProbe::stop()
{
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
}
