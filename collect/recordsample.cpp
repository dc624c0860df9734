#include "recordsample.h"

#include "textutil.h"

void offerSample(std::mutex &jiluLock, const QString &candidate,
                 const std::function<void(const QString &)> &emitLine, int pauseMs)
{
    std::unique_lock<std::mutex> lock(jiluLock, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    if (emitLine)
        emitLine(candidate);
    if (pauseMs > 0)
        delayMs(pauseMs);
}
