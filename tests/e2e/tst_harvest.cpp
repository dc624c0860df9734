// The whole program at work: the real window, seeds typed into the seed
// pane, every source pointed at the local fixture server, a run, and both
// exports read back.
#include "zkg.h"
#include "zksoft.h"
#include "ui_zksoft.h"

#include "cliprocess.h"
#include "historyreader.h"
#include "suggestserver.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

namespace {

// The log line that ends a run. The cases wait for it, and since each starts with a new window,
// the log holds no such line from an earlier case.
const QString kFinished = QString::fromUtf8("采集完毕");
const QString kStopCaption = QString::fromUtf8("停止");

} // namespace

// Each case gets its own window from init(), works its widgets as a user would, and then looks
// into its store, pool and log. The server and the export folder last for the whole test, so
// exports of the same name replace each other.
class HarvestTest : public QObject
{
    Q_OBJECT

private:
    SuggestServer server;
    QTemporaryDir exportDir;
    std::unique_ptr<zksoft> window;

    bool logContains(const QString &text) const
    {
        return window->ui->mm_log->toPlainText().contains(text);
    }

    // A line feed is sent as the Return key with the text "\r", other characters as key 0 with the
    // character as text. The loop goes by UTF-16 units, so seeds should stay within characters of
    // one unit. The final compare shows that the pane took every key.
    void typeSeeds(const QString &seeds)
    {
        window->ui->mm_ci->clear();
        // Key by key as a keyboard would type them; QTest's own key clicks
        // only know Latin-1, so the events are built here.
        for (const QChar ch : seeds) {
            const bool lineFeed = ch == QLatin1Char('\n');
            QKeyEvent press(QEvent::KeyPress, lineFeed ? Qt::Key_Return : 0, Qt::NoModifier,
                            lineFeed ? QStringLiteral("\r") : QString(ch));
            QApplication::sendEvent(window->ui->mm_ci, &press);
            QKeyEvent release(QEvent::KeyRelease, lineFeed ? Qt::Key_Return : 0, Qt::NoModifier,
                              lineFeed ? QStringLiteral("\r") : QString(ch));
            QApplication::sendEvent(window->ui->mm_ci, &release);
        }
        QCOMPARE(window->ui->mm_ci->toPlainText(), seeds);
    }

    // Worker threads may be adding words during a run, so the keys are copied under the lock,
    // which is released on return. The mutex is not recursive: don't call this while holding it.
    // The cases compare the result with sorted lists, so the order of the keys matters.
    QStringList storedWords()
    {
        std::lock_guard<std::mutex> lock(window->store.wordLock);
        return window->store.words.keys();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(exportDir.isValid());
        QVERIFY(server.start());
        // The script function defined below ignores the folder it is given and puts the test's
        // folder before the name. An export named 导出TXT.txt thus lands where the cases look for
        // it.
        ZKG *hub = ZKG::instance();
        hub->productNumber = 7;
        QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
        stored.clear();
        server.writeHostSettings(stored);
        // Exports go to the test's own folder.
        QVERIFY(hub->runScript(QStringLiteral("function pinjie(dir, name) return '%1/' .. name end")
                                   .arg(exportDir.path())));
    }

    void init()
    {
        QVERIFY(server.control(QStringLiteral("mode=normal&latency_ms=0")));
        server.resetRequests();
        // Each case starts from the form's inputs; only the hosts stay.
        QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
        // allKeys() returns a list of its own, so removing entries during the loop is fine. The
        // .host entries must stay, or the window would no longer ask the fixture. A history.path
        // set by one of the later cases goes too.
        for (const QString &key : stored.allKeys())
            if (!key.endsWith(QStringLiteral(".host")))
                stored.remove(key);
        stored.sync();
        // The window comes last, so that it starts from the settings as cleaned above.
        window = std::make_unique<zksoft>();
        window->show();
    }

    // QtTest calls this after a failed case too, so a run still going there does not reach into
    // the next case.
    void cleanup() { window.reset(); }

    // Follows one run from the typed seeds to the stored words, then compares the text file and
    // the workbook with the same expected words.
    void harvestAndExport()
    {
        // The seed c++ is here because a plus sign in a query can be read as a space unless it is
        // encoded.
        typeSeeds(QString::fromUtf8("自行车\n钢管\nc++"));
        window->ui->edt_shendu->setText(QStringLiteral("2"));
        // With this ticked, words that don't contain their seed are dropped. Each answer holds one
        // such word, so a keyword yields 2 words here and not 3.
        window->ui->chk_yuan->setChecked(true);
        QTest::mouseClick(window->ui->btn_go, Qt::LeftButton);
        QCOMPARE(window->ui->btn_go->text(), kStopCaption);
        QTRY_VERIFY_WITH_TIMEOUT(logContains(kFinished), 60000);
        // The log line alone is not enough: the pool must be idle as well before the words and
        // requests are counted.
        QTRY_COMPARE_WITH_TIMEOUT(window->pool.activeThreadCount(), 0, 10000);

        // This is sorted order, not the order of typing. The workbook check below expects its rows
        // in this order.
        const QStringList seeds{QStringLiteral("c++"), QString::fromUtf8("自行车"),
                                QString::fromUtf8("钢管")};
        QStringList expected = seeds;
        // expectedUnder() leaves out the seed itself, so the list starts with the seeds. Each adds
        // 2 words and then 4, which makes 3 + 6 + 12 = 21. The 9 keywords in the request count are
        // the 3 seeds and their 6 first words.
        for (const QString &seed : seeds)
            expected += expectedUnder(seed, 2);
        std::sort(expected.begin(), expected.end());
        QCOMPARE(storedWords(), expected);
        // Each seed and each layer-2 word was asked of all 27 sources.
        QCOMPARE(server.requestLines().size(), 27 * 9);

        // The text export has one word a line in sorted order, with a line end after the last one
        // too.
        QTest::mouseClick(window->ui->btn_save, Qt::LeftButton);
        const QString textPath = exportDir.filePath(QString::fromUtf8("导出TXT.txt"));
        QCOMPARE(QString::fromUtf8(readFile(textPath)), expected.join('\n') + '\n');
        QVERIFY(window->ui->mm_log->toPlainText().contains(
            QString::fromUtf8("导出TXT：") + textPath));

        QTest::mouseClick(window->ui->btn_saveXls, Qt::LeftButton);
        const QString workbook = exportDir.filePath(QString::fromUtf8("导出表格.xlsx"));
        QProcess reader;
        // A separate script reads the workbook and prints it as JSON, so the export is not checked
        // with the code that wrote it.
        reader.start(QStringLiteral(LEXIFOLD_SYSTEM_PYTHON),
                     {QStringLiteral(LEXIFOLD_TESTS_DIR "/export/read_xlsx.py"), workbook});
        QVERIFY(reader.waitForFinished(30000));
        QCOMPARE(reader.exitCode(), 0);
        // Output that is not valid JSON gives an empty object, and the sheet count below then
        // fails with 0.
        const QJsonObject book = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
        QCOMPARE(book.value(QStringLiteral("sheets")).toArray().size(), 1);
        // Every non-empty cell as [row, column, type, value].
        QJsonArray expectedCells;
        // Rows and columns count from 1: seed r stands in row r + 1, column 1, with its words
        // joined by commas in column 2. As the whole list is compared, a heading row or a stray
        // cell would fail as well.
        for (int r = 0; r < seeds.size(); ++r) {
            expectedCells.append(QJsonArray{r + 1, 1, QStringLiteral("s"), seeds.at(r)});
            expectedCells.append(QJsonArray{r + 1, 2, QStringLiteral("s"),
                                            expectedUnder(seeds.at(r), 2).join(',')});
        }
        QCOMPARE(book.value(QStringLiteral("cells")).toArray(), expectedCells);
    }

    // Chinese and English seeds in one run: the English words keep their
    // spaces (and the seed rule keeps them), the Chinese ones are what this
    // run has always given, and the text export has one line per word.
    void mixedChineseAndEnglishSeeds()
    {
        typeSeeds(QString::fromUtf8("自行车\nair fryer\nsteel pipe 2"));
        window->ui->edt_shendu->setText(QStringLiteral("2"));
        window->ui->chk_yuan->setChecked(true);
        QTest::mouseClick(window->ui->btn_go, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(logContains(kFinished), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(window->pool.activeThreadCount(), 0, 10000);

        // In sorted order again, though the Chinese seed is typed first.
        const QStringList seeds{QStringLiteral("air fryer"), QStringLiteral("steel pipe 2"),
                                QString::fromUtf8("自行车")};
        QStringList expected = seeds;
        for (const QString &seed : seeds)
            expected += expectedUnder(seed, 2);
        std::sort(expected.begin(), expected.end());
        QCOMPARE(storedWords(), expected);
        // Checks the expected list itself: air fryer gives air fryera, which gives air fryerab,
        // with the space kept through both layers.
        QVERIFY(expected.contains(QStringLiteral("air fryerab")));
        QCOMPARE(server.requestLines().size(), 27 * 9);

        QTest::mouseClick(window->ui->btn_save, Qt::LeftButton);
        const QString textPath = exportDir.filePath(QString::fromUtf8("导出TXT.txt"));
        QCOMPARE(QString::fromUtf8(readFile(textPath)), expected.join('\n') + '\n');
    }

    // The counterpart of the cases with the rule on: 外2 does not contain go and is kept. All the
    // ticked sources answer with the same words, yet each is stored once, so 4 words remain.
    void wordsOutsideTheSeedAreKeptWithoutTheRule()
    {
        typeSeeds(QStringLiteral("go"));
        window->ui->edt_shendu->setText(QStringLiteral("1"));
        window->ui->chk_yuan->setChecked(false);
        window->ui->btn_go->click();
        QTRY_VERIFY_WITH_TIMEOUT(logContains(kFinished), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(window->pool.activeThreadCount(), 0, 10000);
        QCOMPARE(storedWords(), (QStringList{QStringLiteral("go"), QStringLiteral("goa"),
                                             QStringLiteral("gob"), QString::fromUtf8("外2")}));
    }

    void stopAndRestartKeepsRunsApart()
    {
        // Answers this slow are still on their way when the run is stopped, which is what the case
        // needs.
        QVERIFY(server.control(QStringLiteral("latency_ms=1500")));
        typeSeeds(QStringLiteral("old"));
        window->ui->edt_shendu->setText(QStringLiteral("1"));
        window->ui->btn_go->click();
        // The stop has to come while a worker is busy, or there would be no late answer to keep
        // out.
        QTRY_VERIFY_WITH_TIMEOUT(window->pool.activeThreadCount() > 0, 10000);

        window->ui->btn_go->click(); // stop
        QVERIFY(server.control(QStringLiteral("latency_ms=0")));
        typeSeeds(QStringLiteral("new"));
        // There is no wait between stop and start, so workers of the old run may still be
        // finishing while the new one begins.
        window->ui->btn_go->click(); // start again at once
        QTRY_VERIFY_WITH_TIMEOUT(logContains(kFinished), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(window->pool.activeThreadCount(), 0, 15000);

        // This covers the seed old as well as its words: a new start begins with an empty store,
        // and late answers to the old run must not get in.
        for (const QString &word : storedWords())
            QVERIFY2(!word.startsWith(QStringLiteral("old")), qPrintable(word));
        // An empty store would pass the loop above, so this shows that the second run really
        // harvested.
        QVERIFY(storedWords().contains(QStringLiteral("newa")));
    }

    void quotaOfZeroFetchesNothing()
    {
        typeSeeds(QStringLiteral("a\nb"));
        window->ui->edt_cinum->setText(QStringLiteral("0"));
        window->ui->btn_go->click();
        QTRY_VERIFY_WITH_TIMEOUT(logContains(kFinished), 10000);
        // The seeds are stored even though the quota allows no fetching.
        QCOMPARE(storedWords(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(server.requestLines().size(), 0);
        // A finished run leaves the button on its stop caption, and it takes one more click to
        // return it to the start caption.
        QCOMPARE(window->ui->btn_go->text(), kStopCaption);
        window->ui->btn_go->click();
        QCOMPARE(window->ui->btn_go->text(), QString::fromUtf8("开始采集"));
    }

    void noSourceTickedClimbsToTheDepth()
    {
        // With no source to ask, the layers hold no work. The run must still count up to layer 3
        // and finish, not wait for answers.
        for (tEngine &engine : window->engines)
            engine.checkBox->setChecked(false);
        typeSeeds(QStringLiteral("x"));
        window->ui->edt_shendu->setText(QStringLiteral("3"));
        window->ui->btn_go->click();
        QTRY_VERIFY_WITH_TIMEOUT(logContains(kFinished), 15000);
        QCOMPARE(window->store.currentLayer, 3);
        QCOMPARE(server.requestLines().size(), 0);
    }

    // The window's stop leaves a stopped run in the history; resumed, it
    // ends with the words of an uninterrupted run and asks no word again
    // that its source had answered.
    void stopLeavesARunThatResumes()
    {
        const QString db = exportDir.filePath(QStringLiteral("window.sqlite"));
        {
            QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
            stored.setValue(QStringLiteral("history.path"), db);
            stored.sync();
        }
        // The window from init() was made before the history path was set, so a new one is needed
        // to open this file.
        window = std::make_unique<zksoft>();
        window->show();
        QVERIFY(window->history);
        // Leaves just the first source ticked. Its keyword parameter is wd, which the request
        // check below reads, and with one source any answered value other than 0 means that this
        // source answered.
        for (int i = 1; i < window->engines.size(); ++i)
            window->engines[i].checkBox->setChecked(false);
        QVERIFY(server.control(QStringLiteral("latency_ms=300")));
        typeSeeds(QStringLiteral("st"));
        window->ui->edt_shendu->setText(QStringLiteral("3"));
        window->ui->chk_yuan->setChecked(true);
        window->ui->btn_go->click();
        // The whole run would hold 1 + 2 + 4 + 8 = 15 words, so at 5 the stop falls in the middle
        // of it.
        QTRY_VERIFY_WITH_TIMEOUT(storedWords().size() >= 5, 30000);
        window->ui->btn_go->click(); // stop
        // The order matters: first the workers end, then flush() waits for the history to be
        // written, and after that a separate reader can see the final state of the run.
        QTRY_COMPARE_WITH_TIMEOUT(window->pool.activeThreadCount(), 0, 10000);
        QVERIFY(window->history->flush(10000));

        HistoryReader reader(db);
        const QVector<HistoryRunSummary> runs = reader.listRuns();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().status, HistoryRunStatus::Stopped);
        QSet<QString> answered;
        HistoryWordCursor cursor = reader.words(runs.first().id);
        QVector<HistoryStoredWord> chunk;
        while (cursor.next(&chunk))
            for (const HistoryStoredWord &word : chunk)
                if (word.answered != 0)
                    answered.insert(word.text);
        // Without this an empty set would pass the check for repeated questions below.
        QVERIFY(answered.contains(QStringLiteral("st")));

        QVERIFY(server.control(QStringLiteral("latency_ms=0")));
        server.resetRequests();
        QString error;
        // The resume goes straight to the engine, with no seeds typed again: they come from the
        // stored run.
        QVERIFY2(window->engine.resume(reader, runs.first().id, &error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(logContains(kFinished), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(window->pool.activeThreadCount(), 0, 10000);
        QStringList expected = expectedUnder(QStringLiteral("st"), 3);
        expected.append(QStringLiteral("st"));
        std::sort(expected.begin(), expected.end());
        QCOMPARE(storedWords(), expected);
        // The requests were reset after the stop, so these are all from the resumed run.
        const QStringList asked = server.requestLines();
        QVERIFY(!asked.isEmpty());
        for (const QString &line : asked) {
            const QUrl url(QStringLiteral("http://127.0.0.1") + line.split(' ').value(1));
            const QString word = QUrlQuery(url).queryItemValue(QStringLiteral("wd"),
                                                                QUrl::FullyDecoded);
            QVERIFY2(!answered.contains(word), qPrintable(word + QStringLiteral(" asked again")));
        }
        // The end of the run reaches the file through the same flush, so the status is read after
        // it. The run keeps its id, and its word count is now the full 15.
        QVERIFY(window->history->flush(10000));
        HistoryRun run;
        QVERIFY(reader.loadRun(runs.first().id, &run));
        QCOMPARE(run.summary.status, HistoryRunStatus::Finished);
        QCOMPARE(run.summary.words, qint64(expected.size()));
    }

    // A run whose program was killed is offered once at start-up; yes goes
    // on with it in the window, with its own seeds and settings.
    void interruptedRunIsOfferedAtStart()
    {
        const QString db = exportDir.filePath(QStringLiteral("killed.sqlite"));
        const QString seeds = exportDir.filePath(QStringLiteral("killed-seeds.txt"));
        {
            // The block closes the file, so that its text is on disk before the other program
            // reads it.
            QFile file(seeds);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("ki\n");
        }
        QVERIFY(server.control(QStringLiteral("latency_ms=300")));
        QProcess cli;
        // Here --require-seed does what the tick box does in the window, so the tree again has 2
        // words a keyword and 15 in all. Depth, source and rule are given to this program alone:
        // if the window later ends with the same tree, it took them from the stored run.
        cli.start(QStringLiteral(LEXIFOLD_CLI_PATH),
                  {QStringLiteral("--seeds"), seeds, QStringLiteral("--sources"),
                   QString::fromUtf8("百度"), QStringLiteral("--threads"), QStringLiteral("1"),
                   QStringLiteral("--depth"), QStringLiteral("3"), QStringLiteral("--quota"),
                   QStringLiteral("1000"), QStringLiteral("--require-seed"),
                   QStringLiteral("--db"), db, QStringLiteral("--out"),
                   exportDir.filePath(QStringLiteral("killed.txt"))});
        QVERIFY(cli.waitForStarted(10000));
        // Gives 0 until the program has stored its run, so the wait below simply goes on.
        const auto stored = [&db]() {
            const HistoryReader reader(db);
            const QVector<HistoryRunSummary> runs = reader.listRuns(1);
            return runs.isEmpty() ? qint64(0) : runs.first().words;
        };
        QTRY_VERIFY_WITH_TIMEOUT(stored() >= 3, 30000);
        QCOMPARE(cli.state(), QProcess::Running);
        // A killed program can't mark its run as stopped, and that is what sets this run apart
        // from one ended by the stop button.
        cli.kill();
        QVERIFY(cli.waitForFinished(10000));
        QVERIFY(server.control(QStringLiteral("latency_ms=0")));

        // The window from init() goes first, so that it is not around when the path changes and
        // the next window opens the history.
        window.reset();
        {
            QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
            settings.setValue(QStringLiteral("history.path"), db);
            settings.sync();
        }
        window = std::make_unique<zksoft>();
        QStringList questions;
        // The answer is set before show(), because the question comes once the window is up. The
        // function keeps a reference to questions, so it may be called only while this case runs.
        window->askResume = [&questions](const QString &question) {
            questions.append(question);
            return true;
        };
        window->show();
        QTRY_COMPARE_WITH_TIMEOUT(questions.size(), 1, 10000);
        // The question names the start of the run to the minute and its number of words. Both vary
        // from run to run, so their form is checked and not their value.
        QVERIFY2(QRegularExpression(QString::fromUtf8(
                                        "^上次采集（\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d，\\d+ "
                                        "个关键词）没有正常结束。继续采集？$"))
                     .match(questions.first())
                     .hasMatch(),
                 qPrintable(questions.first()));
        // The caption shows that a run is going though nobody clicked the button.
        QCOMPARE(window->ui->btn_go->text(), kStopCaption);
        QTRY_VERIFY_WITH_TIMEOUT(logContains(kFinished), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(window->pool.activeThreadCount(), 0, 10000);
        QStringList expected = expectedUnder(QStringLiteral("ki"), 3);
        expected.append(QStringLiteral("ki"));
        std::sort(expected.begin(), expected.end());
        QCOMPARE(storedWords(), expected);
        // Counted again at the end: going on with the run and finishing it must not bring up the
        // question a second time.
        QCOMPARE(questions.size(), 1);
    }
};

// Unlike the command line test, this one shows widgets and so needs a full application object.
QTEST_MAIN(HarvestTest)
#include "tst_harvest.moc"
