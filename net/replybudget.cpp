/*
 * Keeps one mutex-guarded byte count for the process: take() adds to it, sleeping while the sum
 * would pass the caller's limit, and giveBack() subtracts and wakes the sleepers. Nothing records
 * who holds what, so callers must return exactly what they took.
 */
#include "replybudget.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// How often a waiting transfer looks at its stop condition (a cancel).
constexpr int kStopPollMs = 50;

struct Shared
{
    std::mutex lock;
    std::condition_variable returned;
    qint64 held = 0;
    int waiting = 0;
};

// Never destroyed: a pool thread may still give bytes back while the
// process runs its exit handlers.
Shared &shared()
{
    static Shared *const instance = new Shared;
    return *instance;
}

} // namespace

bool ReplyBudget::take(qint64 bytes, qint64 limit, const std::function<bool()> &stop)
{
    if (bytes <= 0)
        return true;
    if (bytes > limit)
        return false;
    Shared &s = shared();
    std::unique_lock<std::mutex> guard(s.lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    ++s.waiting;
    // With 60 held and a limit of 64, a request for 5 waits until at least 1 comes back.
    while (s.held + bytes > limit) {
        const auto now = std::chrono::steady_clock::now();
        // stop() runs with the lock held, so it must not call back into this class.
        if (now >= deadline || (stop && stop())) {
            --s.waiting;
            return false;
        }
        const auto nextLook = now + std::chrono::milliseconds(kStopPollMs);
        s.returned.wait_until(guard, std::min(deadline, nextLook));
    }
    --s.waiting;
    s.held += bytes;
    return true;
}

void ReplyBudget::giveBack(qint64 bytes)
{
    if (bytes <= 0)
        return;
    Shared &s = shared();
    {
        const std::lock_guard<std::mutex> guard(s.lock);
        s.held -= bytes;
    }
    // Wakes all, since waiters want different amounts and a single one woken might still not fit.
    s.returned.notify_all();
}

qint64 ReplyBudget::heldBytes()
{
    Shared &s = shared();
    const std::lock_guard<std::mutex> guard(s.lock);
    return s.held;
}

int ReplyBudget::waitingTransfers()
{
    Shared &s = shared();
    const std::lock_guard<std::mutex> guard(s.lock);
    return s.waiting;
}
