/*
 * Fills a keyword store with generated words, then measures its memory per word and the time of
 * the text and workbook exports made from it. The steps share one store and one stopwatch, which
 * is restarted before each timed step and read right after it, so printing and file checks stay
 * out of the times. Memory per word and evidence per word are judged against targets; the export
 * times are only printed.
 */
#include "exportbench.h"

#include "benchoptions.h"
#include "keywordstore.h"
#include "measure.h"
#include "targets.h"
#include "seedrows.h"
#include "wordgenerator.h"
#include "wordlistexport.h"
#include "workbookexport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// Divides by 1048576, so 1572864 bytes print as "1.5 MiB".
QString megabytes(std::int64_t bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MiB");
}

// Wall and CPU time since a start; the CPU figure is the steadier one on a
// busy machine.
struct Stopwatch
{
    QElapsedTimer wall;
    std::int64_t cpuStart = 0;

    void restart()
    {
        wall.start();
        cpuStart = threadCpuNanos();
    }
    QString read() const
    {
        // Both clocks count nanoseconds; dividing by 1e6 gives milliseconds, printed without
        // decimals. 12400000 ns print as "12 ms". Reading does not stop or reset anything.
        return QStringLiteral("%1 ms (%2 ms CPU)")
            .arg(wall.nsecsElapsed() / 1e6, 0, 'f', 0)
            .arg((threadCpuNanos() - cpuStart) / 1e6, 0, 'f', 0);
    }
};

} // namespace

void runExportBench(const BenchOptions &options, Targets &targets)
{
    printHeading(QStringLiteral("Store and exports (%1 words, %2 seeds)")
                     .arg(options.words).arg(options.seeds));

    const QStringList seeds = makeSeeds(options.seeds, 7);
    KeywordStore store;
    // Both baselines are taken after the seed list is built, so the growth figures leave out the
    // memory allocated for building it.
    const std::int64_t rssBefore = residentBytes();
    const std::int64_t heapBefore = heapInUseBytes();
    Stopwatch timer;
    timer.restart();
    fillLikeARun(store, seeds, options.words, 11);
    // Kept as text at once, because the memory readings that follow would otherwise count as fill
    // time.
    const QString fillTime = timer.read();
    const std::int64_t rssGrowth = residentBytes() - rssBefore;
    const std::int64_t heapGrowth = heapInUseBytes() - heapBefore;
    // The figures per word divide by what the store really holds, not by the number of words asked
    // for.
    const int stored = store.size();

    qint64 characters = 0;
    for (auto it = store.words.cbegin(); it != store.words.cend(); ++it)
        characters += it.key().size();

    printFigure(QStringLiteral("words stored"), QString::number(stored));
    printFigure(QStringLiteral("average word length"),
                QString::number(double(characters) / stored, 'f', 1) + QStringLiteral(" chars"));
    printFigure(QStringLiteral("fill time"), fillTime);
    printFigure(QStringLiteral("resident memory growth"), megabytes(rssGrowth));
    printFigure(QStringLiteral("resident bytes per word"), QString::number(double(rssGrowth) / stored, 'f', 0));
    printFigure(QStringLiteral("heap bytes per word (mallinfo2)"),
                QString::number(double(heapGrowth) / stored, 'f', 0));
    // The target is set at a million words; smaller stores carry relatively
    // more of the fixed parts.
    const double perWord = double(std::max(heapGrowth, rssGrowth)) / stored;
    targets.add(QStringLiteral("store, bytes per word at %1 words (larger of heap and resident)").arg(stored),
                QString::number(perWord, 'f', 0), QStringLiteral("≤ 120 at 1000000 words"),
                perWord <= 120.0);
    // The evidence's own share, counted exactly: the packed records beside
    // every word and the overflow records of the words named by many
    // sources or at a place past 15.
    const double evidencePerWord = double(store.words.evidenceBytes()) / stored;
    const double spilled = double(store.words.overflowWords()) / stored;
    printFigure(QStringLiteral("evidence bytes per word"),
                QStringLiteral("%1 (%2 of the words in overflow records)")
                    .arg(evidencePerWord, 0, 'f', 1)
                    .arg(percent(spilled)));
    targets.add(QStringLiteral("evidence, bytes per word at %1 words").arg(stored),
                QString::number(evidencePerWord, 'f', 1), QStringLiteral("≤ 16 at 1000000 words"),
                evidencePerWord <= 16.0);

    // Both export files go in here and are removed with the directory when the function returns.
    QTemporaryDir dir;

    timer.restart();
    const QString textPath = dir.filePath(QStringLiteral("导出TXT.txt"));
    const ExportResult text = exportWordListToFile(textPath, store, "\n");
    const QString textTime = timer.read();
    printFigure(QStringLiteral("text export"),
                text.ok ? textTime + QStringLiteral(", ") + megabytes(QFileInfo(textPath).size())
                        : QStringLiteral("FAILED: ") + text.error);

    timer.restart();
    // Timed apart from writeWorkbook, so the cost of gathering the rows can be told from the cost
    // of writing them. The same rows are then handed to the writer.
    const QVector<SeedRow> rows = buildSeedRows(store, options.limit);
    const QString rowsTime = timer.read();
    printFigure(QStringLiteral("buildSeedRows (limit %1)").arg(options.limit), rowsTime);

    timer.restart();
    const QString bookPath = dir.filePath(QStringLiteral("导出表格.xlsx"));
    const ExportResult book = writeWorkbook(bookPath, rows);
    const QString bookTime = timer.read();
    // The file size and the count of cut cells are shown only when the export reports success;
    // otherwise the line carries its error.
    printFigure(QStringLiteral("writeWorkbook (%1 rows)").arg(rows.size()),
                book.ok ? bookTime + QStringLiteral(", ") + megabytes(QFileInfo(bookPath).size())
                              + QStringLiteral(", %1 cells cut").arg(book.cellsCut)
                        : QStringLiteral("FAILED: ") + book.error);
}
