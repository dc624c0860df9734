/*
 * Reads CPU time, memory and socket ownership from the kernel and the C library, and prints
 * results as aligned text for the benchmark sections. The readings are snapshots: a caller takes
 * one before and one after its work and subtracts. Failed reads of /proc come back as -1 or an
 * empty list, which callers must tell from a real figure. The lookup of a child by port joins two
 * tables, socket inodes from the kernel's TCP list and the descriptors of each child process.
 */
#include "measure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QVector>

#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <unistd.h>

namespace {

std::int64_t nanosOf(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    // The seconds are widened to 64 bits before the multiplication, so the product cannot overflow
    // a 32-bit type.
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The fields of /proc/<pid>/stat after the command name, which may itself
// hold spaces and parentheses.
QList<QByteArray> statFields(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    const int close = text.lastIndexOf(')');
    if (close < 0)
        return {};
    // Skips the parenthesis and the space after it, so index 0 is field 3 of the line (state),
    // index 1 the parent pid and index 11 field 14.
    return text.mid(close + 2).split(' ');
}

// Inodes of the sockets listening on 127.0.0.1:port (from /proc/net/tcp).
QList<QByteArray> listeningInodes(int port)
{
    QFile file(QStringLiteral("/proc/net/tcp"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The kernel prints the address as a little-endian hex word and the port as four upper-case
    // digits: port 8080 gives "0100007F:1F90", port 80 ends in "0050".
    const QByteArray local = QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QList<QByteArray> inodes;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local remote st ... inode is the tenth field; 0A is LISTEN.
        if (fields.size() > 9 && fields.at(1) == local && fields.at(3) == "0A")
            inodes.append(fields.at(9));
    }
    return inodes;
}

int displayWidth(const QString &text)
{
    // Characters from U+1100 up count as two columns, so "手机壳" is 6 wide and "abc" 3.
    int width = 0;
    for (const QChar ch : text)
        width += ch.unicode() >= 0x1100 ? 2 : 1;
    return width;
}

} // namespace

std::int64_t residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2)
        return -1;
    // The second field counts resident pages, not bytes: 25600 pages of 4096 bytes are 104857600
    // bytes.
    return fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

std::int64_t heapInUseBytes()
{
    const struct mallinfo2 info = mallinfo2();
    // Large blocks that malloc maps separately are missing from uordblks, so hblkhd adds them.
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

std::int64_t threadCpuNanos()
{
    return nanosOf(CLOCK_THREAD_CPUTIME_ID);
}

std::int64_t processCpuNanos()
{
    return nanosOf(CLOCK_PROCESS_CPUTIME_ID);
}

std::int64_t otherProcessCpuNanos(qint64 pid)
{
    // Fields 14 and 15 of the whole line (utime, stime) in clock ticks.
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() < 13)
        return -1;
    const std::int64_t ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    // At 100 ticks a second one tick is 10,000,000 ns, so 7 ticks read as 70 ms and shorter work
    // may not show.
    return ticks * (1000000000 / sysconf(_SC_CLK_TCK));
}

qint64 childListeningOn(int port)
{
    const QList<QByteArray> inodes = listeningInodes(port);
    if (inodes.isEmpty())
        return -1;
    const qint64 self = getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QList<QByteArray> fields = statFields(pid);
        // A process that ended during the scan yields an empty list and is passed over like one
        // with another parent.
        if (fields.size() < 2 || fields.at(1).toLongLong() != self)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        // Socket descriptors are links to names that are no real path; QDir lists such dangling
        // links only with the System filter.
        for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
            // Compared by ending, because Qt may put the directory in front of a relative link
            // target.
            for (const QByteArray &inode : inodes)
                if (target.endsWith(QStringLiteral("socket:[") + QString::fromLatin1(inode) + QLatin1Char(']')))
                    return pid;
        }
    }
    return -1;
}

void printFigure(const QString &label, const QString &value)
{
    std::printf("  %-44s %s\n", (label + QLatin1Char(':')).toUtf8().constData(), value.toUtf8().constData());
    // Flushed at once, so a finished figure shows while later work runs, even into a pipe.
    std::fflush(stdout);
}

void printHeading(const QString &title)
{
    std::printf("\n%s\n", title.toUtf8().constData());
    std::fflush(stdout);
}

void printNote(const QString &text)
{
    std::printf("  %s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

void printTable(const QStringList &header, const QList<QStringList> &rows)
{
    // The header sets the number of columns: surplus cells of a row are dropped, and a shorter row
    // simply ends early.
    QVector<int> widths(header.size(), 0);
    const auto measure = [&widths](const QStringList &row) {
        for (int i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = qMax(widths[i], displayWidth(row.at(i)));
    };
    measure(header);
    for (const QStringList &row : rows)
        measure(row);
    const auto print = [&widths](const QStringList &row) {
        QString line = QStringLiteral("  ");
        for (int i = 0; i < row.size() && i < widths.size(); ++i) {
            const QString &cell = row.at(i);
            const QString pad(widths[i] - displayWidth(cell), QLatin1Char(' '));
            // The first column (a label) is left-aligned, figures right-aligned.
            line += i == 0 ? cell + pad : pad + cell;
            if (i + 1 < row.size())
                line += QStringLiteral("  ");
        }
        std::printf("%s\n", line.toUtf8().constData());
    };
    print(header);
    QStringList rule;
    for (int width : widths)
        rule << QString(width, QLatin1Char('-'));
    print(rule);
    for (const QStringList &row : rows)
        print(row);
    std::fflush(stdout);
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

QString percent(double share)
{
    return QString::number(100.0 * share, 'f', 1) + QLatin1Char('%');
}
