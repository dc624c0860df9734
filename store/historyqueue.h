#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

// A queue from many producer threads to one consumer thread, bounded both
// in items and in the bytes that Cost says each item holds, so a consumer
// that falls behind costs a known amount of memory. A producer that finds
// it full waits for room, but only as long as it is told to. Every item
// counts once as pushed and, when the consumer says so, once as done;
// waitDone() lets a caller wait until what it pushed has been handled.
template <typename T, typename Cost>
class BoundedQueue
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Push { Added, TimedOut, Closed };

    BoundedQueue(std::size_t maxItems, std::size_t maxBytes)
        : m_maxItems(maxItems ? maxItems : 1), m_maxBytes(maxBytes ? maxBytes : 1)
    {
    }

    // Producers.
    Push push(T &&item, std::chrono::milliseconds patience)
    {
        const std::size_t bytes = Cost()(item);
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto deadline = Clock::now() + patience;
        // An item bigger than the whole byte budget still goes into an empty queue.
        while (!m_closed && !m_items.empty()
               && (m_items.size() >= m_maxItems || m_bytes + bytes > m_maxBytes)) {
            if (m_roomCv.wait_until(lock, deadline) == std::cv_status::timeout
                && !m_closed && !m_items.empty()
                && (m_items.size() >= m_maxItems || m_bytes + bytes > m_maxBytes))
                return Push::TimedOut;
        }
        if (m_closed)
            return Push::Closed;
        if (m_items.empty())
            m_oldest = Clock::now();
        m_items.push_back(std::move(item));
        m_bytes += bytes;
        ++m_pushed;
        if (m_consumerWaiting)
            m_itemsCv.notify_one();
        return Push::Added;
    }

    std::uint64_t pushedCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pushed;
    }

    // Asks the consumer not to wait out its interval: a run ended, or
    // someone waits for a flush.
    void hurry()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hurry = true;
        m_itemsCv.notify_one();
    }

    // True when every item pushed before target was done within timeout
    // (or the queue was closed, so nothing more will be done).
    bool waitDone(std::uint64_t target, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_hurry = true;
        m_itemsCv.notify_one();
        return m_doneCv.wait_for(lock, timeout, [&] { return m_done >= target || m_closed; })
            && m_done >= target;
    }

    // After a failure: producers stop waiting and are turned away from now
    // on; the consumer still takes (and drops) what is queued.
    void close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_roomCv.notify_all();
        m_doneCv.notify_all();
        m_itemsCv.notify_one();
    }
    bool isClosed() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closed;
    }

    // The consumer ends once the queue is empty.
    void stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_itemsCv.notify_one();
    }

    bool isStopping() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopping;
    }

    // Consumer: waits for items, then until the oldest has waited interval,
    // the queue holds highWater items, or someone hurries it. False once
    // stopped with nothing left.
    bool waitForBatch(std::chrono::milliseconds interval, std::size_t highWater)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_consumerWaiting = true;
        m_itemsCv.wait(lock, [&] { return !m_items.empty() || m_stopping; });
        if (m_items.empty()) {
            m_consumerWaiting = false;
            return false;
        }
        m_itemsCv.wait_until(lock, m_oldest + interval, [&] {
            return m_hurry || m_stopping || m_closed || m_items.size() >= highWater;
        });
        m_hurry = false;
        m_consumerWaiting = false;
        return true;
    }

    // Consumer: moves up to maxItems from the front into out.
    std::size_t take(std::vector<T> &out, std::size_t maxItems)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t taken = 0;
        while (taken < maxItems && !m_items.empty()) {
            m_bytes -= Cost()(m_items.front());
            out.push_back(std::move(m_items.front()));
            m_items.pop_front();
            ++taken;
        }
        // m_oldest stays: what is left is at least that old as far as the
        // consumer can tell, so it is not made to wait another interval.
        if (taken)
            m_roomCv.notify_all();
        return taken;
    }

    bool isEmpty() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.empty();
    }

    // Consumer: n more items are handled (written, or dropped after a failure).
    void markDone(std::uint64_t n)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done += n;
        m_doneCv.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_itemsCv;
    std::condition_variable m_roomCv;
    std::condition_variable m_doneCv;
    std::deque<T> m_items;
    const std::size_t m_maxItems;
    const std::size_t m_maxBytes;
    std::size_t m_bytes = 0;
    std::uint64_t m_pushed = 0;
    std::uint64_t m_done = 0;
    Clock::time_point m_oldest;
    bool m_hurry = false;
    bool m_closed = false;
    bool m_stopping = false;
    bool m_consumerWaiting = false;
};
