#pragma once

#include <QString>

#include <functional>
#include <mutex>

// Shows one candidate in the record pane only when nobody else is showing
// one: the lock is tried, never waited for. The holder emits the line and
// keeps the lock for pauseMs, which caps the pane at about 1000/pauseMs
// lines a second across all tasks.
void offerSample(std::mutex &jiluLock, const QString &candidate,
                 const std::function<void(const QString &)> &emitLine, int pauseMs);
