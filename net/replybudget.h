#pragma once

#include <QtGlobal>

#include <functional>

// The bytes that the reply bodies of all transfers of the process hold
// together, so that many threads against hostile servers (bodies of the
// size cap, gzip bombs) cannot add up to more memory than this.
//
// A transfer keeps its first kFreeBytes without asking: suggestion replies
// are a few kilobytes, so a healthy source's answer never waits on, or
// fails because of, another source's huge bodies. Beyond those a transfer
// takes from the budget; when the budget is spent it waits up to kWaitMs
// for others to give bytes back (a transfer that fails at its cap gives its
// bytes back at once) and then fails as too big. The wait lets a large but
// legitimate reply through a short burst; failing without it would turn
// every such burst into failures of whichever sources were unlucky.
class ReplyBudget
{
public:
    static constexpr qint64 kDefaultBytes = qint64(64) * 1024 * 1024;
    static constexpr qint64 kFreeBytes = 64 * 1024;
    static constexpr int kWaitMs = 1000;

    // Takes bytes if what all transfers hold stays within limit, waiting up
    // to kWaitMs for that; gives up at once when bytes alone are over the
    // limit, and early when stop() becomes true. False when nothing was
    // taken.
    static bool take(qint64 bytes, qint64 limit, const std::function<bool()> &stop);
    static void giveBack(qint64 bytes);

    // What all transfers hold now, and how many wait in take().
    static qint64 heldBytes();
    static int waitingTransfers();
};
