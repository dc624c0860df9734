#pragma once

#include <vector>

class QThread;
class QThreadPool;

// Runs `count` tasks on the pool that each hold their thread until all of
// them run, then returns the thread each pool thread was made by (a
// QThreadPool makes its threads in the thread that hands it a task).
std::vector<QThread *> makersOfThreadsRunning(QThreadPool &pool, int count);
