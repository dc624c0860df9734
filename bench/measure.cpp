#include "measure.h"

#include <QFile>
#include <QList>

#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <unistd.h>

std::int64_t residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2)
        return -1;
    return fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

std::int64_t heapInUseBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

std::int64_t threadCpuNanos()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void printFigure(const QString &label, const QString &value)
{
    std::printf("  %-44s %s\n", (label + QLatin1Char(':')).toUtf8().constData(), value.toUtf8().constData());
    std::fflush(stdout);
}

void printHeading(const QString &title)
{
    std::printf("\n%s\n", title.toUtf8().constData());
    std::fflush(stdout);
}

std::int64_t processCpuNanos()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}
