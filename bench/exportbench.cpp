#include "exportbench.h"

#include "benchoptions.h"
#include "keywordstore.h"
#include "measure.h"
#include "seedrows.h"
#include "wordgenerator.h"
#include "wordlistexport.h"
#include "workbookexport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

QString megabytes(std::int64_t bytes)
{
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MiB");
}

QString millis(const QElapsedTimer &timer)
{
    return QString::number(timer.nsecsElapsed() / 1e6, 'f', 0) + QStringLiteral(" ms");
}

} // namespace

void runExportBench(const BenchOptions &options)
{
    printHeading(QStringLiteral("Store and exports (%1 words, %2 seeds)")
                     .arg(options.words).arg(options.seeds));

    const QStringList seeds = makeSeeds(options.seeds, 7);
    KeywordStore store;
    const std::int64_t rssBefore = residentBytes();
    const std::int64_t heapBefore = heapInUseBytes();
    QElapsedTimer timer;
    timer.start();
    fillLikeARun(store, seeds, options.words, 11);
    const QString fillTime = millis(timer);
    const std::int64_t rssGrowth = residentBytes() - rssBefore;
    const std::int64_t heapGrowth = heapInUseBytes() - heapBefore;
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

    QTemporaryDir dir;
    QString error;

    timer.restart();
    const QString textPath = dir.filePath(QStringLiteral("导出TXT.txt"));
    const bool textOk = exportWordListToFile(textPath, store, "\n", &error);
    printFigure(QStringLiteral("text export"),
                textOk ? millis(timer) + QStringLiteral(", ") + megabytes(QFileInfo(textPath).size())
                       : QStringLiteral("FAILED: ") + error);

    timer.restart();
    const QVector<SeedRow> rows = buildSeedRows(store, options.limit);
    printFigure(QStringLiteral("buildSeedRows (limit %1)").arg(options.limit), millis(timer));

    timer.restart();
    const QString bookPath = dir.filePath(QStringLiteral("导出表格.xlsx"));
    int truncated = 0;
    const bool bookOk = writeWorkbook(bookPath, rows, &error, &truncated);
    printFigure(QStringLiteral("writeWorkbook (%1 rows)").arg(rows.size()),
                bookOk ? millis(timer) + QStringLiteral(", ") + megabytes(QFileInfo(bookPath).size())
                             + QStringLiteral(", %1 cells cut").arg(truncated)
                       : QStringLiteral("FAILED: ") + error);
}
