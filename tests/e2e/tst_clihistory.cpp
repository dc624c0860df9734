// The command line with a history: a run killed and resumed, the run list,
// exports of a stored run, only new words, no history, a damaged file.
#include "cliprocess.h"
#include "historyreader.h"
#include "suggestserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

namespace {

const QString kCli = QStringLiteral(LEXIFOLD_CLI_PATH);

// Callers look at finished before exitCode, since a run that hits the 120000 limit has no exit
// code worth reading. The err text goes into the failure message.
CliResult runCli(const QStringList &arguments)
{
    return runProgram(kCli, arguments, QByteArray(), 120000);
}

// What the fixture was asked, as "source|keyword" (百度 and 搜狗 only: their
// keyword parameters are wd and key).
QStringList askedKeywords(const QStringList &requestLines)
{
    // A request line reads like "GET /sugrec?wd=ab HTTP/1.1", so the second part is the target,
    // and this one gives "百度|ab". Any path other than /sugrec counts as 搜狗, so the result holds
    // just for runs limited to these two sources.
    QStringList asked;
    for (const QString &line : requestLines) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() < 2)
            continue;
        // The target has no scheme or host. The prefix makes it a full URL for QUrl to parse, and
        // nothing is fetched from it.
        const QUrl url(QStringLiteral("http://127.0.0.1") + parts.at(1));
        const QUrlQuery query(url);
        if (url.path() == QLatin1String("/sugrec"))
            asked.append(QString::fromUtf8("百度|")
                         + query.queryItemValue(QStringLiteral("wd"), QUrl::FullyDecoded));
        else
            asked.append(QString::fromUtf8("搜狗|")
                         + query.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded));
    }
    // The values were fully decoded, so percent-encoded words compare equal to the plain text kept
    // in the history. A pair asked twice appears twice here.
    return asked;
}

// Gives the id of the latest run, or 0 while the history holds none. A reader is opened at each
// call, so that a poll sees what another process has written since the last one.
qint64 newestRun(const QString &db)
{
    const HistoryReader reader(db);
    const QVector<HistoryRunSummary> runs = reader.listRuns(1);
    return runs.isEmpty() ? 0 : runs.first().id;
}

} // namespace

// QtTest calls initTestCase() once, then init() before each test and each data row. The tests
// share the fixture server and one folder, so each keeps its history under a name of its own;
// otherwise the runs of one would show up in the lists and new-word counts of another.
class CliHistoryTest : public QObject
{
    Q_OBJECT

private:
    SuggestServer server;
    QTemporaryDir dir;

    QString path(const QString &name) const { return dir.filePath(name); }

    // Two sources, one thread, three words a keyword, three layers asked:
    // 52 requests in a fixed order, 80 words.
    QStringList harvest(const QString &seeds, const QString &out) const
    {
        // The numbers follow from the settings: 2 seeds give 6 words, those 18 and those 54, so 2
        // + 6 + 18 + 54 = 80 words. The last 54 are not asked, which leaves 26 keywords for 2
        // sources, or 52 requests. The quota of 1000 lies well above that and cuts nothing off.
        // Callers append their own options to the returned list.
        return {QStringLiteral("--seeds"), seeds, QStringLiteral("--sources"),
                QString::fromUtf8("百度,搜狗"), QStringLiteral("--threads"), QStringLiteral("1"),
                QStringLiteral("--depth"), QStringLiteral("3"), QStringLiteral("--quota"),
                QStringLiteral("1000"), QStringLiteral("--out"), out};
    }

private slots:
    void initTestCase()
    {
        // This has to come before the clear() below, which empties the stored settings. With the
        // variable unset they would be those of the user's own account. A failed QVERIFY leaves
        // the function, so clear() is then not reached.
        QVERIFY(!qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME"));
        QVERIFY(dir.isValid());
        QVERIFY(QFile::exists(kCli));
        QVERIFY(server.start());
        QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
        stored.clear();
        server.writeHostSettings(stored);
        // The command line is a process of its own and reads the settings from disk, so the hosts
        // have to be written out before the first run.
        stored.sync();
        // The default history goes to the test's folder, never the user's.
        qputenv("XDG_DATA_HOME", QFile::encodeName(path(QStringLiteral("data"))));
        QVERIFY(writeFile(path(QStringLiteral("seeds.txt")), "ab\ncd\n"));
        QVERIFY(writeFile(path(QStringLiteral("more.txt")), "ab\ncd\nef\n"));
    }

    void init()
    {
        // Puts back what a test may have changed, such as the latency of the killed run, even if
        // that test failed half way. With foreign=0 each of the 3 words in an answer extends its
        // keyword, which the counts of 80 and 40 rely on.
        QVERIFY(server.control(QStringLiteral("mode=normal&latency_ms=0&count=3&foreign=0")));
        server.resetRequests();
    }

    // An undisturbed run gives the reference file. A second run with the same settings is killed,
    // its history is read to learn which questions were already answered, and then it is resumed.
    // The resumed output must equal the reference, and no answered question may reach the server
    // again.
    void killedRunResumesToTheSameWords()
    {
        const QString db = path(QStringLiteral("killed.sqlite"));
        const QString seeds = path(QStringLiteral("seeds.txt"));
        const CliResult whole = runCli(harvest(seeds, path(QStringLiteral("whole.jsonl")))
                                       << QStringLiteral("--no-history"));
        QVERIFY2(whole.finished && whole.exitCode == 0, whole.err.constData());

        // Slow answers, so that the kill lands in the middle of the run.
        QVERIFY(server.control(QStringLiteral("latency_ms=100")));
        // Drops the 52 requests of the reference run, so that the list read after the kill belongs
        // to the killed run alone.
        server.resetRequests();
        QProcess killed;
        killed.start(kCli, harvest(seeds, path(QStringLiteral("killed.jsonl")))
                               << QStringLiteral("--db") << db);
        QVERIFY(killed.waitForStarted(10000));
        // Closes the child's standard input, so that a read from it would end at once instead of
        // waiting.
        killed.closeWriteChannel();
        // Gives 0 as long as there is no run or it can't be loaded, so the polling below goes on
        // through the child's start-up.
        const auto storedWords = [&db]() {
            const qint64 id = newestRun(db);
            if (id == 0)
                return qint64(0);
            HistoryRun run;
            return HistoryReader(db).loadRun(id, &run) ? run.summary.words : qint64(0);
        };
        // The seeds and the first two layers make 2 + 6 + 18 = 26 words. At 30 some of the deepest
        // layer is stored too, while up to 50 words are still to come.
        QTRY_VERIFY_WITH_TIMEOUT(storedWords() >= 30, 60000);
        // A run that had ended by itself would leave nothing to resume, and the rest of the test
        // would prove nothing.
        QCOMPARE(killed.state(), QProcess::Running);
        killed.kill(); // SIGKILL
        QVERIFY(killed.waitForFinished(10000));
        // The output file does not exist yet, so the words exported after the resume can't be left
        // over from the killed process.
        QVERIFY(!QFile::exists(path(QStringLiteral("killed.jsonl"))));

        // What the history says was answered before the kill.
        const qint64 runId = newestRun(db);
        QSet<QString> answered; // "source|word"
        {
            // The block closes the reader and its cursor before the resumed program opens the same
            // file.
            HistoryReader reader(db);
            HistoryRun run;
            QVERIFY(reader.loadRun(runId, &run));
            HistoryWordCursor cursor = reader.words(runId);
            // Bit i of a word's answered field belongs to source i in the run's stored order. With
            // 百度,搜狗 a value of 3 adds the word for both, 2 for 搜狗 alone, and 0 for neither. next()
            // refills the chunk until it returns false, which may also mean an error, hence the
            // check of error() after the loop.
            QVector<HistoryStoredWord> chunk;
            while (cursor.next(&chunk))
                for (const HistoryStoredWord &word : chunk)
                    for (int i = 0; i < run.settings.sourceOrder.size(); ++i)
                        if ((word.answered >> i) & 1)
                            answered.insert(run.settings.sourceOrder.at(i) + QLatin1Char('|')
                                            + word.text);
            QVERIFY(cursor.error().isEmpty());
        }
        QVERIFY(!answered.isEmpty());
        // The history may not claim an answer to a question that was not asked. The requests are
        // read here because resetRequests() below clears them.
        const QStringList askedBefore = askedKeywords(server.requestLines());
        for (const QString &word : answered)
            QVERIFY2(askedBefore.contains(word), qPrintable(word));

        QVERIFY(server.control(QStringLiteral("latency_ms=0")));
        server.resetRequests();
        const QString resumedOut = path(QStringLiteral("resumed.jsonl"));
        // No seeds, sources or depth are given: they have to come from the history. The run id in
        // the message shows that the killed run was picked.
        const CliResult resumed = runCli({QStringLiteral("--resume"), QStringLiteral("--db"), db,
                                          QStringLiteral("--out"), resumedOut});
        QVERIFY2(resumed.finished && resumed.exitCode == 0, resumed.err.constData());
        QVERIFY2(resumed.err.contains(QStringLiteral("resuming run %1").arg(runId).toUtf8()),
                 resumed.err.constData());

        // The same words with the same records. The history keeps no
        // replies' evidence, so a resumed run's evidence covers the replies
        // since the resume: the lines are compared up to the evidence.
        const auto withoutEvidence = [](const QByteArray &jsonLines) {
            QByteArray kept;
            for (const QByteArray &line : jsonLines.split('\n')) {
                if (line.isEmpty())
                    continue;
                // The line is cut at this field and its brace closed again, so {...,"sources":...}
                // becomes {...}. That works because the fields that may differ stand behind it.
                const int evidence = line.indexOf(",\"sources\":");
                if (evidence < 0)
                    return QByteArray("no evidence fields: ") + line;
                kept += line.left(evidence) + "}\n";
            }
            return kept;
        };
        const QByteArray expected = readFile(path(QStringLiteral("whole.jsonl")));
        // Checks the reference itself first, so that two empty files can't pass as equal.
        QCOMPARE(expected.count('\n'), 2 + 6 + 18 + 54);
        QCOMPARE(withoutEvidence(readFile(resumedOut)), withoutEvidence(expected));
        const QStringList askedAfter = askedKeywords(server.requestLines());
        QVERIFY(!askedAfter.isEmpty());
        // Since no answered pair may be asked again, the two counts below don't overlap. Their sum
        // can pass 52 only if the resumed run asked some pair twice.
        for (const QString &word : askedAfter)
            QVERIFY2(!answered.contains(word), qPrintable(word + QStringLiteral(" asked again")));
        // Together the two programs asked every word once, save those in
        // flight at the kill.
        QVERIFY(askedAfter.size() + answered.size() <= 52);

        // The resumed words went into the same run: its id is unchanged, its status is now
        // finished, and it counts all 80 words.
        HistoryRun run;
        QVERIFY(HistoryReader(db).loadRun(runId, &run));
        QCOMPARE(run.summary.status, HistoryRunStatus::Finished);
        QCOMPARE(run.summary.words, qint64(80));

        // The stored run exports to the same words (the history holds no
        // evidence either).
        const QString exported = path(QStringLiteral("exported.jsonl"));
        const CliResult exportRun =
            runCli({QStringLiteral("--export-run"), QString::number(runId), QStringLiteral("--db"),
                    db, QStringLiteral("--out"), exported});
        QVERIFY2(exportRun.finished && exportRun.exitCode == 0, exportRun.err.constData());
        QCOMPARE(withoutEvidence(readFile(exported)), withoutEvidence(expected));
    }

    void listRunsShowsEveryRun()
    {
        const QString db = path(QStringLiteral("list.sqlite"));
        // Both runs write to one history, so the list has a heading and two rows, the 3 lines
        // checked below.
        for (int i = 0; i < 2; ++i) {
            const CliResult run = runCli(harvest(path(QStringLiteral("seeds.txt")),
                                                 path(QStringLiteral("list.txt")))
                                         << QStringLiteral("--db") << db);
            QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
        }
        const CliResult list = runCli({QStringLiteral("--list-runs"), QStringLiteral("--db"), db});
        QVERIFY2(list.finished && list.exitCode == 0, list.err.constData());
        const QStringList lines = QString::fromUtf8(list.out).split(QLatin1Char('\n'),
                                                                     Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).contains(QLatin1String("status")));
        // Newest first: id, start, status, words, seeds.
        const QRegularExpression row(
            QStringLiteral("^\\s*(\\d+)  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  finished\\s+80  2 \\(ab, cd\\)$"));
        // The pattern is anchored at both ends, so a row must show a finished run of 80 words and
        // 2 seeds and nothing more. The first capture is the run id, which is larger for the later
        // run.
        const QRegularExpressionMatch newest = row.match(lines.at(1));
        const QRegularExpressionMatch oldest = row.match(lines.at(2));
        QVERIFY2(newest.hasMatch(), qPrintable(lines.at(1)));
        QVERIFY2(oldest.hasMatch(), qPrintable(lines.at(2)));
        QVERIFY(newest.captured(1).toLongLong() > oldest.captured(1).toLongLong());
    }

    // The same words are expected whether the filter works during the harvest or on a later export
    // of the stored run.
    void onlyNewWritesWordsNoEarlierRunHolds_data()
    {
        QTest::addColumn<bool>("exportLater");
        QTest::newRow("harvest") << false;
        QTest::newRow("export-run") << true;
    }

    void onlyNewWritesWordsNoEarlierRunHolds()
    {
        QFETCH(bool, exportLater);
        // The flag becomes 0 or 1 in the name, giving new0.sqlite and new1.sqlite. With one shared
        // file the second row would find the first row's ef words already known.
        const QString db = path(QStringLiteral("new%1.sqlite").arg(exportLater));
        const CliResult first = runCli(harvest(path(QStringLiteral("seeds.txt")),
                                               path(QStringLiteral("first.txt")))
                                       << QStringLiteral("--db") << db);
        QVERIFY2(first.finished && first.exitCode == 0, first.err.constData());

        const QString out = path(QStringLiteral("new.txt"));
        // This run covers ab, cd and ef, 3 trees of 40 words. The first run already holds the 80
        // under ab and cd.
        QStringList second = harvest(path(QStringLiteral("more.txt")), out)
                             << QStringLiteral("--db") << db;
        if (!exportLater)
            second << QStringLiteral("--only-new");
        CliResult result = runCli(second);
        QVERIFY2(result.finished && result.exitCode == 0, result.err.constData());
        if (exportLater) {
            // The newest run is the second one, and its words are weighed against the first. The
            // harvest has just written all 120 words to the same output file, so the export has to
            // replace them for the count of 40 to hold.
            result = runCli({QStringLiteral("--export-run"), QString::number(newestRun(db)),
                             QStringLiteral("--only-new"), QStringLiteral("--db"), db,
                             QStringLiteral("--out"), out});
            QVERIFY2(result.finished && result.exitCode == 0, result.err.constData());
        }
        // Only the new seed's tree: ef, its 3 words, 9, 27.
        const QStringList words = QString::fromUtf8(readFile(out)).split(
            QRegularExpression(QStringLiteral("\\r?\\n")), Qt::SkipEmptyParts);
        QCOMPARE(words.size(), 40);
        for (const QString &word : words)
            QVERIFY2(word.startsWith(QLatin1String("ef")), qPrintable(word));
        QVERIFY2(result.err.contains("40 of 120 words are new"), result.err.constData());
    }

    void noHistoryWritesNoFile()
    {
        const QString db = path(QStringLiteral("never.sqlite"));
        const QString data = path(QStringLiteral("data/Vellmark/S7/harvests.sqlite"));
        // A file left from before would make the check for its absence fail whatever this run did.
        QFile::remove(data);
        const CliResult run = runCli(harvest(path(QStringLiteral("seeds.txt")),
                                             path(QStringLiteral("none.txt")))
                                     << QStringLiteral("--no-history"));
        QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
        QCOMPARE(readFile(path(QStringLiteral("none.txt"))).count('\n'), 80);
        QVERIFY(!QFile::exists(data));
        // Without --no-history the same run makes the default file.
        const CliResult kept = runCli(harvest(path(QStringLiteral("seeds.txt")),
                                              path(QStringLiteral("none.txt"))));
        QVERIFY2(kept.finished && kept.exitCode == 0, kept.err.constData());
        QVERIFY(QFile::exists(data));
        // Resuming needs a history, so the two options contradict each other and the program
        // refuses with exit code 2.
        const CliResult refused = runCli({QStringLiteral("--resume"),
                                          QStringLiteral("--no-history"), QStringLiteral("--out"),
                                          path(QStringLiteral("x.txt"))});
        QCOMPARE(refused.exitCode, 2);
        QVERIFY(!QFile::exists(db));
    }

    void corruptFileIsSetAside_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("random bytes") << QStringLiteral("random");
        QTest::newRow("truncated") << QStringLiteral("truncated");
        QTest::newRow("a folder") << QStringLiteral("folder");
    }

    void corruptFileIsSetAside()
    {
        QFETCH(QString, damage);
        // A folder for each row keeps the search for the set-aside file from finding that of
        // another row.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString db = folder.filePath(QStringLiteral("bad.sqlite"));
        if (damage == QLatin1String("random")) {
            // The bytes follow a formula, so each run of the test damages the file alike: they
            // begin 13, 151. The largest product, 65535 * 7919, still fits an int.
            QByteArray junk(64 * 1024, '\0');
            for (int i = 0; i < junk.size(); ++i)
                junk[i] = char((i * 7919 + 13) % 251);
            QVERIFY(writeFile(db, junk));
        } else if (damage == QLatin1String("truncated")) {
            const CliResult first = runCli(harvest(path(QStringLiteral("seeds.txt")),
                                                   path(QStringLiteral("first.txt")))
                                           << QStringLiteral("--db") << db);
            QVERIFY2(first.finished && first.exitCode == 0, first.err.constData());
            QFile file(db);
            // resize() would lengthen a shorter file instead of cutting it. As 6000 is not a
            // multiple of any SQLite page size, the file breaks off inside a page with its header
            // still in place.
            QVERIFY(file.size() > 6000);
            QVERIFY(file.resize(6000));
        } else {
            QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("bad.sqlite")));
        }
        const QString out = path(QStringLiteral("corrupt.txt"));
        const CliResult run = runCli(harvest(path(QStringLiteral("seeds.txt")), out)
                                     << QStringLiteral("--db") << db);
        // A damaged history must not cost the harvest: the run succeeds and writes all 80 words,
        // and the trouble is told on the error stream.
        QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
        QCOMPARE(readFile(out).count('\n'), 80);
        QVERIFY2(run.err.contains("history: "), run.err.constData());
        // Folders are listed as well as files, because in the third row the thing moved aside is a
        // folder.
        const QStringList aside = QDir(folder.path()).entryList(QDir::Files | QDir::Dirs
                                                                | QDir::NoDotAndDotDot)
                                      .filter(QStringLiteral("bad.sqlite.corrupt-"));
        QVERIFY2(!aside.isEmpty(), qPrintable(QDir(folder.path()).entryList().join(' ')));
        // The new file holds the run.
        HistoryRun stored;
        QVERIFY(HistoryReader(db).loadRun(newestRun(db), &stored));
        QCOMPARE(stored.summary.words, qint64(80));
    }
};

// No window is needed here, as the program under test runs as a separate process.
QTEST_GUILESS_MAIN(CliHistoryTest)
#include "tst_clihistory.moc"
