#include "poolthreads.h"

#include <QThread>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <mutex>

std::vector<QThread *> makersOfThreadsRunning(QThreadPool &pool, int count)
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<QThread *> makers;
    for (int i = 0; i < count; ++i) {
        pool.start([&] {
            std::unique_lock<std::mutex> guard(lock);
            makers.push_back(QThread::currentThread()->thread());
            changed.notify_all();
            changed.wait_for(guard, std::chrono::seconds(10),
                             [&] { return int(makers.size()) >= count; });
        });
    }
    pool.waitForDone();
    return makers;
}
