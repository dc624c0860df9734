/*
 * Measures what the history file costs: how fast words go in, how many bytes they take, how long
 * listing, reading back, probing and deleting them lasts, and how much a SIGKILL loses. Generated
 * runs go through a HistoryWriter into one file, which a HistoryReader then opens. The run number
 * that the writer gives the big run carries over to the reading, probing and deleting steps, so
 * the deletion has to come after the others. The kill rounds work on files of their own and start
 * this program again as a child, which reports its progress over standard output.
 */
#include "historybench.h"

#include "historyreader.h"
#include "historyschema.h"
#include "historywriter.h"
#include "keywordstore.h"
#include "measure.h"
#include "targets.h"
#include "wordgenerator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Sets both the number of sources a run is started with and the marks each asked word gets. The
// printed label for the answered marks spells out 27 as text, so it has to change along with this.
constexpr int kSources = 27;
// Half an hour, used for flushes and for waiting on a full queue, so that a slow disk shows up as
// a low figure and not as a failed run.
constexpr int kFlushMs = 30 * 60 * 1000;

// A run's words as the keyword store numbers them, in the order a run
// finds them (by number), with parent and root as numbers.
struct GeneratedRun
{
    // Held by pointer, so that a run can be returned by value while the store itself stays where
    // it is.
    std::unique_ptr<KeywordStore> store = std::make_unique<KeywordStore>();
    // In ascending order. The two arrays below are indexed by word number and not by position in
    // this list, so a gap in the numbering leaves an unused kNone entry there.
    std::vector<quint32> ids;
    std::vector<quint32> parent;
    std::vector<quint32> root;

    // Puts a record together from the store and the id-indexed arrays. Nothing checks the index,
    // so the number must be one of those in ids.
    HistoryWord word(quint32 id) const
    {
        HistoryWord word;
        word.id = id;
        word.parent = parent[id];
        word.root = root[id];
        word.layer = store->words.layerOf(id);
        word.text = store->words.textOf(id);
        return word;
    }
};

// Walks the map twice: the first pass collects the numbers, because the highest one decides how
// long the arrays must be, and the second fills in parents and roots.
GeneratedRun generateRun(const QStringList &seeds, int words, quint32 randomSeed)
{
    GeneratedRun run;
    fillLikeARun(*run.store, seeds, words, randomSeed);
    const WordMap &map = run.store->words;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        run.ids.push_back(it.id());
    std::sort(run.ids.begin(), run.ids.end());
    // After the sort the last number is the highest: ids 0, 1 and 4 need five slots, 4 + 1. An
    // empty run has no last element to read, hence the separate case.
    const std::size_t size = run.ids.empty() ? 0 : run.ids.back() + 1;
    run.parent.assign(size, HistoryWord::kNone);
    run.root.assign(size, HistoryWord::kNone);
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // The map and the history each have their own marker for no parent or root. Without this
        // translation the map's marker would be stored as if it were a word number.
        run.parent[it.id()] = it.parentId() == WordMap::kNoText ? HistoryWord::kNone : it.parentId();
        run.root[it.id()] = it.rootId() == WordMap::kNoText ? HistoryWord::kNone : it.rootId();
    }
    return run;
}

// The start record used for all runs here, with sources named source0 to source26 and all of them
// switched on. Depth 2 goes with the layer limit in writeRun: words beyond layer 2 get no answered
// marks.
HistoryRunStart runStart(const QStringList &seeds)
{
    HistoryRunStart start;
    start.seeds = seeds;
    for (int i = 0; i < kSources; ++i)
        start.settings.sourceOrder.append(QStringLiteral("source%1").arg(i));
    start.settings.sources = start.settings.sourceOrder;
    start.settings.depth = 2;
    start.settings.quota = 1000000;
    start.settings.threads = 50;
    return start;
}

double seconds(qint64 nanos) { return double(nanos) / 1e9; }

QString mib(qint64 bytes) { return fixed(double(bytes) / (1024.0 * 1024.0), 1) + QStringLiteral(" MiB"); }

// The file with its WAL: what the history takes on the disk right now.
qint64 settledSize(const QString &path)
{
    // QFileInfo gives size 0 for a file that does not exist, so a WAL that is absent adds nothing.
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
}

// What writeRun measured for one run. ok ends up true only if each flush succeeded and the writer
// reported no failure.
struct WriteFigures
{
    qint64 runId = 0;
    double wordsPerSecond = 0;
    double cpuMicrosPerWord = 0;
    double answersPerSecond = 0;
    double closeSeconds = 0; // end of run to its new words counted and its keys in
    double closeCpuSeconds = 0;
    double diskBytesPerWord = 0; // written to the disk (WAL, checkpoints) while the words went in
    bool ok = false;
};

// Bytes this process has had written to the disk so far (/proc/self/io).
qint64 bytesWritten()
{
    QFile file(QStringLiteral("/proc/self/io"));
    // Without a readable /proc/self/io the result is -1. The caller only uses the difference of
    // two readings, so two of these cancel out to 0 bytes.
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("write_bytes:"))
            return line.mid(12).trimmed().toLongLong();
    return -1;
}

// The bench hands words over faster than any harvest finds them, so the
// queue is full all the time; its callers may wait for the writer as long
// as it takes, or the figure would be that of a writer that gave up.
HistoryWriter::Limits patientLimits()
{
    HistoryWriter::Limits limits;
    limits.fullWaitMs = kFlushMs;
    return limits;
}

// Writes one run in up to three separately timed phases: the words, the answered marks if wanted,
// and the end of the run. Each phase finishes with a flush before its clock is read, so work
// queued in one is not charged to the next.
WriteFigures writeRun(const QString &path, const QStringList &seeds, const GeneratedRun &run, bool withAnswers)
{
    WriteFigures figures;
    HistoryWriter writer(path, patientLimits());
    QString failure;
    QObject::connect(&writer, &HistoryWriter::failed, [&failure](const QString &reason) { failure = reason; });
    writer.start();
    const HistoryTicket ticket = writer.startRun(runStart(seeds));

    QElapsedTimer clock;
    clock.start();
    const std::int64_t cpuStart = processCpuNanos();
    const qint64 writtenStart = bytesWritten();
    for (quint32 id : run.ids)
        writer.addWord(ticket, run.word(id));
    // addWord only hands a word over, and the writer's own thread stores it. Without waiting here
    // the rate would be that of filling a queue.
    figures.ok = writer.flush(kFlushMs);
    const std::int64_t wall = clock.nsecsElapsed();
    figures.wordsPerSecond = double(run.ids.size()) / seconds(wall);
    // CPU is taken for the whole process, since the caller and the writer thread share the work.
    // With 1,000,000 words, 8 s on the clock make 125,000 words a second, and 6 s of CPU make 6 us
    // a word.
    figures.cpuMicrosPerWord = double(processCpuNanos() - cpuStart) / 1000.0 / double(run.ids.size());
    figures.diskBytesPerWord = double(bytesWritten() - writtenStart) / double(run.ids.size());

    if (withAnswers) {
        // Every word that a depth-2 run asks (seeds and layer 2) is
        // answered by each of the 27 sources.
        qint64 answers = 0;
        clock.restart();
        for (quint32 id : run.ids) {
            // Seeds are layer 1, so layers 1 and 2 pass. 1,000 such words would give 27,000 marks.
            if (run.store->words.layerOf(id) > 2)
                continue;
            for (int source = 0; source < kSources; ++source)
                writer.markAnswered(ticket, id, source);
            answers += kSources;
        }
        // The flush stands on the left of && so that it runs even when an earlier one failed. The
        // other way round it would be skipped and the time would be cut short.
        figures.ok = writer.flush(kFlushMs) && figures.ok;
        figures.answersPerSecond = double(answers) / seconds(clock.nsecsElapsed());
    }

    clock.restart();
    const std::int64_t closeCpuStart = processCpuNanos();
    writer.endRun(ticket, HistoryRunStatus::Finished);
    figures.ok = writer.flush(kFlushMs) && figures.ok;
    figures.closeSeconds = seconds(clock.nsecsElapsed());
    figures.closeCpuSeconds = seconds(processCpuNanos() - closeCpuStart);
    // Asked for after the flush, when the writer has had the start of the run to work on. The
    // reader needs this number to find the run.
    figures.runId = writer.runId(ticket);
    // A reported failure overrules flushes that returned true, and through ok it also makes the
    // throughput target fail.
    if (!failure.isEmpty()) {
        printNote(QStringLiteral("writer stopped: ") + failure);
        figures.ok = false;
    }
    return figures;
}

// Bytes a table or index takes, from SQLite's dbstat table when it has one.
void printSpaceByPart(const QString &path)
{
    HistoryDatabase db;
    if (!db.open(path))
        return;
    QSqlQuery parts(db.connection());
    // dbstat has a row for each page, so the sum of pgsize is the bytes and the row count the
    // pages of a table or index. SQLite has it only when built with that option, so a failed query
    // is taken to mean that it is absent.
    if (!parts.exec(QStringLiteral(
            "SELECT name, sum(pgsize), count(*) FROM dbstat GROUP BY name ORDER BY sum(pgsize) DESC"))) {
        printNote(QStringLiteral("(no dbstat table in this SQLite: no breakdown)"));
        return;
    }
    QList<QStringList> rows;
    while (parts.next())
        rows.append({parts.value(0).toString(), mib(parts.value(1).toLongLong()), parts.value(2).toString()});
    printTable({QStringLiteral("table or index"), QStringLiteral("size"), QStringLiteral("pages")}, rows);
}

// Sorts its own copy, so the caller's list keeps its order. With an even count it takes the upper
// of the two middle values: 4, 1, 3, 2 gives 3. An empty list gives 0.
double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

// Compares two sources: pushed comes from the child's output, committed from the file. Words
// handed over after the last progress line can still be committed, so committed may be the larger.
struct KillRound
{
    qint64 pushed = 0;    // by the last progress line before the kill
    qint64 committed = 0;
    qint64 lostAgeMs = 0; // how long before the kill the first lost word was handed over, at most
};

// Starts the child, lets it write for a while, kills it and compares its last progress lines with
// what the file holds. On false, why has the reason and round is not filled in. Removing the file
// is left to the caller.
bool killRound(const QString &self, const QString &path, int rate, quint32 randomSeed, KillRound *round,
               QString *why)
{
    QProcess child;
    // Keeps what the child writes to standard error out of the progress lines parsed below.
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(self, {QStringLiteral("--kill-child"), path, QString::number(rate)});
    if (!child.waitForStarted(10000)) {
        *why = child.errorString();
        return false;
    }
    QElapsedTimer wait;
    wait.start();
    while (!child.canReadLine() && wait.elapsed() < 30000)
        child.waitForReadyRead(100);
    const QByteArray first = child.readLine().trimmed();
    // This also catches a child that stayed silent for 30 s or quit early, because the line read
    // is then empty.
    if (!first.startsWith("start")) {
        *why = QStringLiteral("the child did not start writing: ") + QString::fromUtf8(first);
        child.kill();
        child.waitForFinished(5000);
        return false;
    }
    // From 1000 to 2999 ms, as the upper bound is excluded. The generator is seeded by the caller,
    // so a given round waits equally long each time the bench is run.
    const int delayMs = QRandomGenerator(randomSeed).bounded(1000, 3000);
    QByteArray progress;
    QElapsedTimer clock;
    clock.start();
    // Reading during the delay keeps the pipe from filling up, which would block the child in its
    // output and hold up the words it is meant to hand over.
    while (clock.elapsed() < delayMs) {
        child.waitForReadyRead(20);
        progress += child.readAllStandardOutput();
    }
    // Wall-clock time, since it is compared with times printed by another process. It is read
    // before the kill, and later marks are dropped below, so the age of a loss cannot come out
    // negative.
    const qint64 killMs = QDateTime::currentMSecsSinceEpoch();
    child.kill();
    child.waitForFinished(10000);
    // Picks up what was still in the pipe when the child died, which includes the latest marks.
    progress += child.readAllStandardOutput();

    // Progress lines: "p COUNT MS" after COUNT words were handed over.
    QVector<QPair<qint64, qint64>> marks;
    for (const QByteArray &line : progress.split('\n')) {
        // The empty piece after the last newline fails the count of three parts and is skipped.
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 3 && parts.at(0) == "p" && parts.at(2).toLongLong() <= killMs)
            marks.append({parts.at(1).toLongLong(), parts.at(2).toLongLong()});
    }
    // Opened only once the child is gone. SQLite then recovers committed transactions from the WAL
    // that was left behind, so the count is what a user would find after a crash.
    HistoryReader reader(path);
    const QVector<HistoryRunSummary> runs = reader.listRuns();
    if (!reader.isOpen() || runs.isEmpty() || marks.isEmpty()) {
        *why = QStringLiteral("nothing to compare: ") + reader.errorText();
        return false;
    }
    round->committed = runs.constFirst().words;
    round->pushed = marks.constLast().first;
    // The first word not committed was handed over after the last mark
    // that counts no more words than were committed.
    qint64 handedAfter = marks.constFirst().second;
    // With marks of 0, 200 and 400 words at 0, 10 and 20 ms and 300 words committed, the mark of
    // 200 is the last that fits. Word 301 was handed over after 10 ms, so a kill at 50 ms makes
    // the loss at most 40 ms old.
    for (const auto &mark : marks)
        if (mark.first <= round->committed)
            handedAfter = mark.second;
    // If the file holds at least as many words as the last mark counted, no reported word was lost
    // and the age is 0.
    round->lostAgeMs = round->committed >= round->pushed ? 0 : killMs - handedAfter;
    return true;
}

} // namespace

// Uses the writer's default limits, not the patient ones, because this is about how it behaves in
// ordinary use. Returns 3 if the run cannot be flushed within 30 s; otherwise the loop has no exit
// but the kill.
int runKilledWriter(const QString &path, int rate)
{
    HistoryWriter writer(path);
    writer.start();
    const HistoryTicket ticket = writer.startRun(runStart({QStringLiteral("kill")}));
    // The run has to be in the file before the parent is told to start its delay, or there might
    // be no run to list after the kill.
    if (!writer.flush(30000))
        return 3;
    std::printf("start %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    // Standard output is a pipe here and would be buffered in full. Lines not flushed would die
    // with the process.
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    qint64 handed = 0;
    // Makes the first mark due in the first pass, so the parent has a starting point with few or
    // no words handed over.
    qint64 lastMark = -10;
    for (;;) {
        // Words fall due at the rate; hand over what is due, then a mark.
        const qint64 due = clock.elapsed() * rate / 1000;
        // The due count is worked out from the start and not for each pass, so a sleep that lasts
        // too long is made up for in the next pass. At 20,000 words a second, 5 ms make 100 words
        // due.
        for (; handed < due; ++handed) {
            HistoryWord word;
            word.id = quint32(handed);
            // Word 0 is the only seed, at layer 1 without a parent. The others hang directly below
            // it at layer 2.
            word.parent = handed ? 0 : HistoryWord::kNone;
            word.root = word.parent;
            word.layer = handed ? 2 : 1;
            word.text = QStringLiteral("被杀的写入%1号").arg(handed);
            writer.addWord(ticket, word);
        }
        // Printed after the words are handed over, so the count covers only words the writer
        // already has. The 10 ms spacing limits how closely the age of a loss can be told.
        if (clock.elapsed() - lastMark >= 10) {
            lastMark = clock.elapsed();
            std::printf("p %lld %lld\n", static_cast<long long>(handed),
                        static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
            std::fflush(stdout);
        }
        QThread::msleep(1);
    }
}

// Stages build on one another: small runs, big run, sizes, list, read back, probes, deletion, then
// the kill rounds. With a folder given, the main file stays there afterwards; a temporary folder
// is removed with everything in it.
void runHistoryBench(const HistoryBenchOptions &options, Targets &targets)
{
    QTemporaryDir temporary;
    const QString folder = options.folder.isEmpty() ? temporary.path() : options.folder;
    const QString path = folder + QStringLiteral("/bench-harvests.sqlite");
    // The WAL and shared-memory files go too, so nothing left by an earlier bench adds runs or
    // bytes to this one.
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));

    printHeading(QStringLiteral("History writer (%1 words, %2 seeds, %3 sources; file in %4)")
                     .arg(options.words)
                     .arg(options.seeds)
                     .arg(kSources)
                     .arg(folder));

    // The runs beside the big one come first, so the big one's words go
    // into a text index that already holds theirs, as they would.
    QElapsedTimer clock;
    clock.start();
    const QStringList smallSeeds = makeSeeds(10, 5);
    const GeneratedRun small = generateRun(smallSeeds, options.smallRunWords, 7);
    {
        HistoryWriter writer(path, patientLimits());
        writer.start();
        for (int r = 0; r < options.smallRuns; ++r) {
            const HistoryTicket ticket = writer.startRun(runStart(smallSeeds));
            for (quint32 id : small.ids)
                writer.addWord(ticket, small.word(id));
            // Runs 0, 3, 6 and so on are marked stopped and the rest finished, so the list has
            // both kinds. All these runs hold the same words.
            writer.endRun(ticket, r % 3 ? HistoryRunStatus::Finished : HistoryRunStatus::Stopped);
        }
        writer.flush(kFlushMs);
    }
    printFigure(QStringLiteral("%1 runs of %2 words written in").arg(options.smallRuns).arg(options.smallRunWords),
                fixed(clock.elapsed() / 1000.0, 1) + QStringLiteral(" s"));
    // Taken once the writer above is gone, as the baseline for the big run's share of the file.
    const qint64 sizeBefore = settledSize(path);

    const QStringList seeds = makeSeeds(options.seeds, 3);
    clock.restart();
    const GeneratedRun big = generateRun(seeds, options.words, 11);
    printFigure(QStringLiteral("words generated (keyword store)"),
                QStringLiteral("%1 in %2 s").arg(big.ids.size()).arg(fixed(clock.elapsed() / 1000.0, 1)));

    const WriteFigures figures = writeRun(path, seeds, big, true);
    const qint64 words = qint64(big.ids.size());
    printFigure(QStringLiteral("writer throughput"),
                QStringLiteral("%1 words/s (%2 us CPU a word, both threads)")
                    .arg(fixed(figures.wordsPerSecond, 0), fixed(figures.cpuMicrosPerWord, 2)));
    printFigure(QStringLiteral("written to the disk meanwhile"),
                fixed(figures.diskBytesPerWord, 0) + QStringLiteral(" bytes a word (WAL and checkpoints)"));
    printFigure(QStringLiteral("answered marks (27 per asked word)"),
                fixed(figures.answersPerSecond, 0) + QStringLiteral(" marks/s"));
    printFigure(QStringLiteral("end of run: new words counted, keys in"),
                QStringLiteral("%1 s (%2 s CPU)").arg(fixed(figures.closeSeconds, 2), fixed(figures.closeCpuSeconds, 2)));
    targets.add(QStringLiteral("history writer, words a second"), fixed(figures.wordsPerSecond, 0),
                QStringLiteral(">= 100,000"), figures.ok && figures.wordsPerSecond >= 100000);

    const qint64 sizeAfter = settledSize(path);
    // Only the growth counts, which includes the answered marks and the indexes. From 40 to 130
    // MiB with 1,000,000 words is about 94.4 bytes a word.
    const double bytesPerWord = double(sizeAfter - sizeBefore) / double(words);
    printFigure(QStringLiteral("file before / after the big run"),
                QStringLiteral("%1 / %2").arg(mib(sizeBefore), mib(sizeAfter)));
    printFigure(QStringLiteral("bytes of file per stored word"), fixed(bytesPerWord, 1));
    targets.add(QStringLiteral("history, bytes a word at %1 words").arg(words), fixed(bytesPerWord, 1),
                QStringLiteral("<= 100"), bytesPerWord <= 100);
    printSpaceByPart(path);

    // The list as the history dialog opens it: a new connection each time.
    QVector<double> listTimes;
    int listed = 0;
    for (int i = 0; i < 5; ++i) {
        clock.restart();
        HistoryReader reader(path);
        listed = reader.listRuns().size();
        listTimes.append(clock.nsecsElapsed() / 1e6);
    }
    const double listMs = median(listTimes);
    printFigure(QStringLiteral("open + list %1 runs (median of 5, slowest)").arg(listed),
                QStringLiteral("%1 ms, %2 ms").arg(fixed(listMs, 1), fixed(*std::max_element(listTimes.begin(), listTimes.end()), 1)));
    targets.add(QStringLiteral("history list, %1 runs with a %2-word run").arg(listed).arg(words),
                fixed(listMs, 1) + QStringLiteral(" ms"), QStringLiteral("< 1000 ms"), listMs < 1000);

    HistoryReader reader(path);
    for (bool held : {false, true}) {
        clock.restart();
        const std::int64_t cpuStart = threadCpuNanos();
        HistoryWordCursor cursor = reader.words(figures.runId, held);
        QVector<HistoryStoredWord> chunk;
        qint64 read = 0;
        qint64 fresh = 0;
        while (cursor.next(&chunk)) {
            read += chunk.size();
            // Counted in both passes but printed only for the second, where the flags were asked
            // for.
            for (const HistoryStoredWord &word : chunk)
                fresh += word.heldEarlier ? 0 : 1;
        }
        printFigure(held ? QStringLiteral("read back with held-earlier flags") : QStringLiteral("read back (resume, export)"),
                    QStringLiteral("%1 words in %2 s (%3 s CPU)%4")
                        .arg(read)
                        .arg(fixed(clock.elapsed() / 1000.0, 2), fixed(seconds(threadCpuNanos() - cpuStart), 2))
                        .arg(held ? QStringLiteral(", %1 new").arg(fresh) : QString()));
    }
    // Probes of the big run's own words as a later run would make them:
    // every one is held.
    clock.restart();
    std::int64_t cpuStart = threadCpuNanos();
    int heldCount = 0;
    constexpr int kProbes = 20000;
    for (int i = 0; i < kProbes; ++i) {
        // Steps of 7919 scatter the probes over the run, so that neighbouring words are not asked
        // for in turn. With 1,000,000 ids, probe 1 takes position 7919 and probe 127 wraps round
        // to 5713.
        const quint32 id = big.ids[std::size_t(i) * 7919 % big.ids.size()];
        // One past the big run's number makes the big run itself count as an earlier one.
        heldCount += reader.isHeldByEarlierRun(figures.runId + 1, big.store->words.textOf(id)) ? 1 : 0;
    }
    printFigure(QStringLiteral("held by an earlier run? one probe"),
                QStringLiteral("%1 us (%2 us CPU), %3 of %4 held")
                    .arg(fixed(clock.nsecsElapsed() / 1000.0 / kProbes, 1),
                         fixed((threadCpuNanos() - cpuStart) / 1000.0 / kProbes, 1))
                    .arg(heldCount)
                    .arg(kProbes));
    // The same positions as above, so the two figures compare. The texts are gathered before the
    // clock starts, whereas the loop above includes fetching them.
    QStringList texts;
    for (int i = 0; i < kProbes; ++i)
        texts.append(big.store->words.textOf(big.ids[std::size_t(i) * 7919 % big.ids.size()]));
    clock.restart();
    cpuStart = threadCpuNanos();
    const QVector<bool> held = reader.heldByEarlierRun(figures.runId + 1, texts);
    printFigure(QStringLiteral("the same probes in one read transaction"),
                QStringLiteral("%1 us (%2 us CPU) a probe, %3 held")
                    .arg(fixed(clock.nsecsElapsed() / 1000.0 / kProbes, 1),
                         fixed((threadCpuNanos() - cpuStart) / 1000.0 / kProbes, 1))
                    .arg(held.count(true)));

    clock.restart();
    cpuStart = threadCpuNanos();
    QString error;
    const bool deleted = reader.deleteRuns({figures.runId}, &error);
    printFigure(QStringLiteral("delete the big run and shrink"),
                QStringLiteral("%1 s (%2 s CPU), file %3 -> %4%5")
                    .arg(fixed(clock.elapsed() / 1000.0, 1), fixed(seconds(threadCpuNanos() - cpuStart), 1),
                         mib(sizeAfter), mib(settledSize(path)),
                         deleted ? QString() : QStringLiteral(" (") + error + QStringLiteral(")")));

    if (options.self.isEmpty() || options.killRounds <= 0)
        return;
    printHeading(QStringLiteral("SIGKILL of a writer handed %1 words a second (%2 rounds, at 1-3 s)")
                     .arg(options.killRate)
                     .arg(options.killRounds));
    QList<QStringList> rows;
    qint64 worstAge = 0;
    int done = 0;
    for (int r = 0; r < options.killRounds; ++r) {
        const QString killPath = folder + QStringLiteral("/kill-%1.sqlite").arg(r);
        KillRound round;
        QString why;
        // A failed round is noted and left out of both the table and the worst age. Each round has
        // its own seed, 100, 101 and so on, so the delays differ.
        if (!killRound(options.self, killPath, options.killRate, quint32(100 + r), &round, &why)) {
            printNote(QStringLiteral("round %1 failed: %2").arg(r + 1).arg(why));
            continue;
        }
        ++done;
        worstAge = qMax(worstAge, round.lostAgeMs);
        // With 40,000 reported and 40,150 committed the difference is negative, and the table
        // shows 0 lost.
        rows.append({QString::number(r + 1), QString::number(round.pushed), QString::number(round.committed),
                     QString::number(qMax<qint64>(0, round.pushed - round.committed)),
                     QString::number(round.lostAgeMs) + QStringLiteral(" ms")});
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(killPath + QLatin1String(suffix));
    }
    printNote(QStringLiteral("handed: by the last progress line before the kill; lost: handed - committed; "
                             "oldest lost: how long before the kill the first lost word was handed over (at most)"));
    printTable({QStringLiteral("round"), QStringLiteral("handed"), QStringLiteral("committed"),
                QStringLiteral("lost"), QStringLiteral("oldest lost")},
               rows);
    // With no round completed the worst age would still be 0 and the target would seem to be met,
    // so none is added.
    if (done > 0)
        targets.add(QStringLiteral("history, words lost to SIGKILL"),
                    QStringLiteral("handed at most %1 ms before").arg(worstAge), QStringLiteral("<= 250 ms"),
                    worstAge <= 250);
}
