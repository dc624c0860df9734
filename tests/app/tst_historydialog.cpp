// The history as the window shows it: the 历史 button and its dialog over a
// real history file (the list, a run's export in each format read back, a
// resume, deleting runs with the file shrinking), the 只要新词 switch, and
// the results table's 新词 column.
#include "zkg.h"
#include "zksoft.h"
#include "ui_zksoft.h"

#include "historydialog.h"
#include "historyfixture.h"
#include "historyreader.h"
#include "historywriter.h"
#include "optionsdialog.h"
#include "resultswindow.h"
#include "settingskeys.h"
#include "ui_historydialog.h"

#include "suggestserver.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <mutex>

namespace {

// Drives the real window and its history dialog against a local suggestion server and SQLite files
// in a temporary folder. A test usually writes sample runs with the real writer, points the stored
// settings at that file, then builds a window, because the settings have to be in place before the
// window is made. It then clicks the buttons and checks the log, the dialog's model, the exported
// files or the word store. The server, the folder and the stored settings are shared by the tests,
// so init() puts the server and the settings back before each one.
const QString kFinished = QStringLiteral("采集完毕");

// Returned by value although QSettings cannot be copied: the object is built directly in the
// caller's variable. Changes reach another QSettings object or a window dependably after sync().
QSettings storedSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
}

// What one run of the file holds: seeds, and under each seed its words
// (layer 2, parent and root the seed).
struct SampleRun
{
    // A word that begins with none of these seeds is filed under the first one by wordsOf.
    QStringList seeds;
    QStringList words;  // each begins with its seed
    // Left at 0 by the tests that do not look at dates; such runs all start at the same moment.
    qint64 startedMs = 0;
    HistoryRunStatus end = HistoryRunStatus::Finished; // Running: left open
    qint64 requests = 0;
    qint64 failures = 0;
    QStringList sources;
    QStringList sourceOrder;
    // Matches the layer 2 that wordsOf gives the found words.
    int depth = 2;
};

// Ids are positions in the returned list, so the seeds must come first: parent and root can then
// be the seed's index. With the seeds 甲 and 乙 and 30 words under 甲, the seeds are 0 and 1, 甲0 is 2
// and 乙0 is 32 with parent 1.
QVector<HistoryWord> wordsOf(const SampleRun &run)
{
    QVector<HistoryWord> words;
    for (int i = 0; i < run.seeds.size(); ++i) {
        HistoryWord seed;
        seed.id = quint32(i);
        seed.layer = 1;
        seed.text = run.seeds.at(i);
        words.append(seed);
    }
    for (const QString &text : run.words) {
        // The last seed that is a prefix wins, so where one seed begins another, the longer one
        // has to come later in the list.
        int root = 0;
        for (int i = 0; i < run.seeds.size(); ++i)
            if (text.startsWith(run.seeds.at(i)))
                root = i;
        HistoryWord word;
        word.id = quint32(words.size());
        word.parent = quint32(root);
        word.root = quint32(root);
        word.layer = 2;
        word.text = text;
        words.append(word);
    }
    return words;
}

// Writes the runs through the real writer; a run left open becomes
// interrupted when the writer goes. Their ids, in order.
QList<qint64> writeRuns(const QString &db, const QList<SampleRun> &runs)
{
    QList<qint64> ids;
    // Local on purpose: the writer is gone when this function returns, so a caller finds the file
    // with its runs closed.
    HistoryWriter writer(db);
    writer.start();
    QList<HistoryTicket> tickets;
    for (const SampleRun &run : runs) {
        HistoryRunStart start;
        start.startedMs = run.startedMs;
        start.seeds = run.seeds;
        start.settings.sources = run.sources;
        start.settings.sourceOrder = run.sourceOrder;
        start.settings.depth = run.depth;
        start.settings.quota = 1000;
        start.settings.threads = 2;
        start.settings.mustContainSeed = true;
        const HistoryTicket ticket = writer.startRun(start);
        // The words carry ids that count from 0 within their own run; the ticket keeps the runs
        // apart.
        writer.addWords(ticket, wordsOf(run));
        writer.setTotals(ticket, run.requests, run.failures);
        if (run.end != HistoryRunStatus::Running)
            writer.endRun(ticket, run.end);
        tickets.append(ticket);
    }
    // Nothing may be read from the file before the queued work is in it. On a timeout the empty
    // list makes the callers' check of the number of ids fail.
    if (!writer.flush(20000))
        return {};
    // The ids are asked for after the flush, and in ticket order, so ids.at(i) belongs to
    // runs.at(i).
    for (const HistoryTicket ticket : tickets)
        ids.append(writer.runId(ticket));
    return ids;
}

// Counts from 0: the prefix ab with a count of 3 gives ab0, ab1 and ab2.
QStringList numbered(const QString &prefix, int count)
{
    QStringList words;
    for (int i = 0; i < count; ++i)
        words.append(prefix + QString::number(i));
    return words;
}

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Trimming takes off the carriage return that a Windows line ending leaves after the split. A
    // file that cannot be opened gives an empty list, the same as an empty file.
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.trimmed();
    lines.sort();
    return lines;
}

// Blocks until the script ends, for at most 30 seconds. If Python does not start the output is
// empty, which parses to an empty JSON array or object, so the comparison of words fails rather
// than the parsing.
QByteArray runPython(const QString &script, const QString &path)
{
    QProcess reader;
    reader.start(QStringLiteral(LEXIFOLD_SYSTEM_PYTHON), {script, path});
    reader.waitForFinished(30000);
    return reader.readAllStandardOutput();
}

// The words a file of the given format holds, sorted.
QStringList wordsInFile(const QString &path, OutputFormat format)
{
    QStringList words;
    switch (format) {
    case OutputFormat::Text:
        return readLines(path);
    case OutputFormat::Csv: {
        const QJsonArray records = QJsonDocument::fromJson(
            runPython(QStringLiteral(LEXIFOLD_TESTS_DIR "/e2e/read_csv.py"), path)).array();
        // Record 0 is the header row, so the words start at 1, in the first column.
        for (int i = 1; i < records.size(); ++i)
            words.append(records.at(i).toArray().at(0).toString());
        break;
    }
    case OutputFormat::JsonLines: {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // The line break at the end of the file leaves an empty last piece, which would otherwise
        // be added as an empty word.
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                words.append(QJsonDocument::fromJson(line).object().value(QStringLiteral("word")).toString());
        break;
    }
    case OutputFormat::Workbook: {
        // A row a seed, no header: the seed, then its words joined by commas.
        const QJsonArray cells = QJsonDocument::fromJson(
            runPython(QStringLiteral(LEXIFOLD_TESTS_DIR "/export/read_xlsx.py"), path))
                                     .object()
                                     .value(QStringLiteral("cells"))
                                     .toArray();
        for (const QJsonValue &cell : cells) {
            const QJsonArray fields = cell.toArray();
            // Field 1 picks out the cells that hold the joined words and field 3 is their text.
            // The seeds' own cells are passed over, which is why exportsARun expects no seeds from
            // a workbook.
            if (fields.at(1).toInt() == 2)
                words += fields.at(3).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        }
        break;
    }
    }
    // The formats need not write the words in the same order, so both sides of a comparison are
    // sorted.
    words.sort();
    return words;
}

} // namespace

// One object serves all the tests, so the server and the folder live from the first test to the
// last. Files in the folder outlast the test that made them: databases get a name of their own for
// each test or data row, and export files with a fixed name are removed before they are waited
// for.
class HistoryDialogTest : public QObject
{
    Q_OBJECT

private:
    SuggestServer server;
    QTemporaryDir dir;
    QString db;
    QStringList sourceNames;

    // Call it before the window is built. The sync() puts the path where the window's own settings
    // object will find it.
    void useDatabase(const QString &name)
    {
        db = dir.filePath(name);
        QSettings stored = storedSettings();
        stored.setValue(QStringLiteral("history.path"), db);
        stored.sync();
    }

    static QStringList storedWords(zksoft &window)
    {
        // The lock covers the copying of the keys, since worker threads may be adding words. The
        // returned list is the caller's own and needs no lock.
        std::lock_guard<std::mutex> lock(window.store.wordLock);
        QStringList words = window.store.words.keys();
        words.sort();
        return words;
    }

    static bool logContains(zksoft &window, const QString &text)
    {
        return window.ui->mm_log->toPlainText().contains(text);
    }

    // Selects the run's row in the dialog, as a click on it would.
    static void selectRun(HistoryDialog *dialog, qint64 runId)
    {
        dialog->selectRuns({runId});
        // Reads the selection back, so a run that is missing from the list fails here and not
        // later as a button in the wrong state.
        QCOMPARE(dialog->selectedRunIds(), QList<qint64>{runId});
    }

    // A run against the fixture with only the first source, seed rule on.
    void harvest(zksoft &window, const QString &seeds, int depth)
    {
        // Starts at 1 so that the first source stays ticked. With one source the expected words do
        // not depend on how several sources' replies are merged.
        for (int i = 1; i < window.engines.size(); ++i)
            window.engines[i].checkBox->setChecked(false);
        window.ui->mm_ci->setPlainText(seeds);
        window.ui->edt_shendu->setText(QString::number(depth));
        window.ui->edt_cinum->setText(QStringLiteral("1000"));
        window.ui->chk_yuan->setChecked(true);
        // A finished run keeps the stop caption until it is clicked.
        if (window.isRunning())
            window.ui->btn_go->click();
        // A closing line left by an earlier run would satisfy the wait below at once, so the log
        // has to be emptied before the click that starts the run.
        window.ui->mm_log->clear();
        window.ui->btn_go->click();
        // The waiting macro keeps the event loop turning, which the window needs in order to take
        // in replies and write its log.
        QTRY_VERIFY_WITH_TIMEOUT(logContains(window, kFinished), 30000);
        // The closing line can appear while worker threads are still winding down. Once the pool
        // is idle the store can be compared, and the next run can start.
        QTRY_COMPARE_WITH_TIMEOUT(window.pool.activeThreadCount(), 0, 10000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        ZKG *hub = ZKG::instance();
        hub->productNumber = 7;
        QVERIFY(server.start());
        // Kept in the server's order, because the resume tests store this list as a run's source
        // order and its first name as the run's one source.
        for (const tEngine &engine : server.engines())
            sourceNames.append(engine.name);
        // Exports of the main window go to the test's folder.
        QVERIFY(hub->runScript(QStringLiteral("function pinjie(dir, name) return '%1/' .. name end")
                                   .arg(dir.path())));
    }

    void init()
    {
        // Undoes what a test asked of the server, such as the 300 ms latency of
        // resumeRefusedDuringARun.
        QVERIFY(server.control(QStringLiteral("mode=normal&latency_ms=0")));
        QSettings stored = storedSettings();
        // Clearing drops the history path, the history switch and the new words switch that a test
        // may have left. It has to come before the host settings are written, or it would wipe
        // them as well.
        stored.clear();
        server.writeHostSettings(stored);
        stored.sync();
    }

    // 历史 sits just after 选项 and opens the dialog, which has no parent
    // (the window's style sheet stays out of it); with the history off
    // there is no dialog and the log says why.
    void buttonBesideOptionsOpensTheDialog()
    {
        useDatabase(QStringLiteral("button.sqlite"));
        {
            // The inner block ends the first window, and its dialog with it, before the history is
            // switched off; the second window below then starts with the changed setting.
            zksoft window;
            QCOMPARE(window.ui->btn_history->text(), QStringLiteral("历史"));
            QLayout *bar = window.ui->wg_config->layout();
            QCOMPARE(bar->indexOf(window.ui->btn_options) + 1, bar->indexOf(window.ui->btn_history));
            window.ui->btn_history->click();
            HistoryDialog *dialog = window.historyDialog();
            QVERIFY(dialog);
            QVERIFY(dialog->isVisible());
            // A child widget would inherit the window's style sheet, so the missing parent and the
            // empty style sheet are checked together.
            QVERIFY(!dialog->parent());
            QVERIFY(dialog->styleSheet().isEmpty());
            QCOMPARE(dialog->model()->rowCount(), 0);
            // Another program's run shows when the button is clicked again.
            SampleRun other;
            other.seeds = QStringList{QStringLiteral("别处")};
            // A separate writer adds this run while the window is open, so the dialog's list is
            // out of date until the next click.
            QCOMPARE(writeRuns(db, {other}).size(), 1);
            window.ui->btn_history->click();
            // The second click reuses the open dialog and reloads its list; a second dialog would
            // have another address.
            QCOMPARE(window.historyDialog(), dialog);
            QCOMPARE(dialog->model()->rowCount(), 1);
        }
        QSettings stored = storedSettings();
        stored.setValue(QStringLiteral("history.enabled"), false);
        stored.sync();
        zksoft window;
        window.ui->btn_history->click();
        QVERIFY(!window.historyDialog());
        QVERIFY(logContains(window, QStringLiteral("采集历史已关闭")));
    }

    // Newest first, each run's figures from the file, and only stopped and
    // interrupted runs offered for a resume.
    void listsRunsNewestFirstWithTheirFigures()
    {
        const QString path = dir.filePath(QStringLiteral("list.sqlite"));
        // Built from local date and time, so the expected 09:05 holds in whatever time zone the
        // test runs.
        const qint64 base = QDateTime(QDate(2026, 3, 4), QTime(9, 5)).toMSecsSinceEpoch();
        QList<SampleRun> runs{SampleRun(), SampleRun(), SampleRun()};
        runs[0].seeds = QStringList{QStringLiteral("甲"), QStringLiteral("乙")};
        // 2 seeds, 30 words and 10 words make the 42 expected below; the seeds count as keywords
        // of the run.
        runs[0].words = numbered(QStringLiteral("甲"), 30) + numbered(QStringLiteral("乙"), 10);
        runs[0].startedMs = base;
        runs[0].requests = 42;
        runs[0].failures = 3;
        // Half of it held by the first run.
        runs[1].seeds = QStringList{QStringLiteral("甲")};
        runs[1].words = numbered(QStringLiteral("甲"), 60);
        runs[1].startedMs = base + 3600 * 1000;
        runs[1].end = HistoryRunStatus::Stopped;
        runs[1].requests = 7;
        // Seven seeds and no words: enough seeds for the list to cut them after the fifth, and a
        // keyword count of 7 from the seeds alone.
        runs[2].seeds = numbered(QStringLiteral("种"), 7);
        runs[2].startedMs = base + 2 * 3600 * 1000;
        runs[2].end = HistoryRunStatus::Running; // the writer goes: interrupted
        const QList<qint64> ids = writeRuns(path, runs);
        QCOMPARE(ids.size(), 3);

        HistoryDialog dialog(path);
        dialog.show();
        HistoryListModel *model = dialog.model();
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(model->columnCount(), 8);
        const QStringList titles{QStringLiteral("时间"), QStringLiteral("种子词"),
                                 QStringLiteral("关键词"), QStringLiteral("新词"),
                                 QStringLiteral("请求"), QStringLiteral("失败"),
                                 QStringLiteral("用时"), QStringLiteral("状态")};
        for (int column = 0; column < titles.size(); ++column)
            QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), titles.at(column));
        const auto cell = [model](int row, int column) {
            return model->data(model->index(row, column)).toString();
        };
        // The runs were written oldest first, so row 0 is the last id.
        QCOMPARE(model->run(0).id, ids.at(2));
        QCOMPARE(model->run(1).id, ids.at(1));
        QCOMPARE(model->run(2).id, ids.at(0));

        QCOMPARE(cell(2, HistoryListModel::When), QStringLiteral("2026-03-04 09:05"));
        QCOMPARE(cell(1, HistoryListModel::When), QStringLiteral("2026-03-04 10:05"));
        QCOMPARE(cell(2, HistoryListModel::Seeds), QStringLiteral("2：甲、乙"));
        QCOMPARE(cell(0, HistoryListModel::Seeds), QStringLiteral("7：种0、种1、种2、种3、种4…"));
        QCOMPARE(cell(2, HistoryListModel::Words), QStringLiteral("42"));
        QCOMPARE(cell(1, HistoryListModel::Words), QStringLiteral("61"));
        QCOMPARE(cell(0, HistoryListModel::Words), QStringLiteral("7"));
        QCOMPARE(cell(2, HistoryListModel::NewWords), QStringLiteral("42"));
        // 甲 and 甲0 to 甲29 were the first run's.
        QCOMPARE(cell(1, HistoryListModel::NewWords), QStringLiteral("30"));
        QCOMPARE(cell(2, HistoryListModel::Requests), QStringLiteral("42"));
        QCOMPARE(cell(2, HistoryListModel::Failures), QStringLiteral("3"));
        QCOMPARE(cell(1, HistoryListModel::Requests), QStringLiteral("7"));
        QCOMPARE(cell(1, HistoryListModel::Failures), QStringLiteral("0"));
        QCOMPARE(cell(2, HistoryListModel::Status), QStringLiteral("已完成"));
        QCOMPARE(cell(1, HistoryListModel::Status), QStringLiteral("已停止"));
        QCOMPARE(cell(0, HistoryListModel::Status), QStringLiteral("已中断"));
        const HistoryReader reader(path);
        const QVector<HistoryRunSummary> listed = reader.listRuns();
        QCOMPARE(listed.size(), 3);
        // A sample run sets its start but not its end, so there is no fixed duration to expect.
        // The reader's figure is formatted by the same function and compared with the cell.
        for (int row = 0; row < 3; ++row)
            QCOMPARE(cell(row, HistoryListModel::Duration), historyDurationText(listed.at(row).durationMs));

        // Resume only for stopped and interrupted runs; export for any one run.
        selectRun(&dialog, ids.at(0));
        QVERIFY(dialog.ui->btn_export->isEnabled());
        QVERIFY(!dialog.ui->btn_resume->isEnabled());
        selectRun(&dialog, ids.at(1));
        QVERIFY(dialog.ui->btn_resume->isEnabled());
        selectRun(&dialog, ids.at(2));
        QVERIFY(dialog.ui->btn_resume->isEnabled());
        // Two runs together can be deleted but not exported, since an export writes one run to one
        // file.
        dialog.selectRuns({ids.at(0), ids.at(1)});
        QVERIFY(!dialog.ui->btn_export->isEnabled());
        QVERIFY(dialog.ui->btn_delete->isEnabled());
    }

    void durationTexts_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        // Part seconds are dropped, not rounded: 12,999 ms is still 12 seconds.
        QTest::newRow("seconds") << qint64(12999) << QStringLiteral("12秒");
        QTest::newRow("minutes") << qint64(185000) << QStringLiteral("3分05秒");
        // From an hour up the seconds are left out, so 2 h 4 min 59 s shows as 2 hours and 04
        // minutes. The smaller unit is padded to two digits, as the 05 is in the row before.
        QTest::newRow("hours") << qint64((2 * 3600 + 4 * 60 + 59) * 1000) << QStringLiteral("2小时04分");
        // A negative span, as a clock set back could give, is shown as zero.
        QTest::newRow("none") << qint64(-5) << QStringLiteral("0秒");
    }

    void durationTexts()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(historyDurationText(ms), text);
    }

    // A run exported from the dialog in each format holds exactly the
    // run's words when read back.
    void exportsARun_data()
    {
        QTest::addColumn<QString>("name");
        // The format travels as an int, and exportsARun casts it back to OutputFormat.
        QTest::addColumn<int>("format");
        QTest::newRow("txt") << QStringLiteral("run.txt") << int(OutputFormat::Text);
        QTest::newRow("csv") << QStringLiteral("run.csv") << int(OutputFormat::Csv);
        QTest::newRow("jsonl") << QStringLiteral("run.jsonl") << int(OutputFormat::JsonLines);
        QTest::newRow("xlsx") << QStringLiteral("run.xlsx") << int(OutputFormat::Workbook);
    }

    void exportsARun()
    {
        QFETCH(QString, name);
        QFETCH(int, format);
        // The rows share one folder, and a database of their own keeps runs written by one row out
        // of the next row's list.
        useDatabase(QStringLiteral("export-%1.sqlite").arg(name));
        // The first run is there to be left out: an ab word in the file would mean the export had
        // mixed the runs.
        QList<SampleRun> runs{SampleRun(), SampleRun()};
        runs[0].seeds = QStringList{QStringLiteral("ab")};
        runs[0].words = numbered(QStringLiteral("ab"), 5);
        runs[1].seeds = QStringList{QStringLiteral("cd"), QStringLiteral("ef")};
        runs[1].words = numbered(QStringLiteral("cd"), 40) + numbered(QStringLiteral("ef"), 3);
        const QList<qint64> ids = writeRuns(db, runs);
        QCOMPARE(ids.size(), 2);

        zksoft window;
        window.ui->btn_history->click();
        HistoryDialog *dialog = window.historyDialog();
        QString suggested;
        const QString target = dir.filePath(name);
        // Stands in for the file dialog, which would wait for a user. It notes the suggested path
        // and answers at once with the test's own target. Both captures refer to locals of this
        // function.
        dialog->askExportPath = [&suggested, &target](const QString &path,
                                                      const std::function<void(const QString &)> &chosen) {
            suggested = path;
            chosen(target);
        };
        selectRun(dialog, ids.at(1));
        dialog->ui->btn_export->click();
        // The suggested name carries the run's id, so run 2 gives a name containing 采集2-.
        QVERIFY2(suggested.contains(QStringLiteral("采集%1-").arg(ids.at(1))), qPrintable(suggested));
        // The export may end after the click has returned, so the file is waited for.
        QTRY_VERIFY(QFile::exists(target));
        // 40 and 3 words, so 43 for the workbook and 45 for the other formats once the two seeds
        // are added.
        QStringList expected = runs[1].words;
        // The workbook lists the seeds as rows of their own.
        if (OutputFormat(format) != OutputFormat::Workbook)
            expected += runs[1].seeds;
        expected.sort();
        QCOMPARE(wordsInFile(target, OutputFormat(format)), expected);
        QVERIFY(logContains(window, QStringLiteral("导出采集 %1：").arg(ids.at(1))));
    }

    // A stopped run resumed from the dialog goes on in the window with its
    // own seeds and settings and ends with the words of a whole run.
    void resumesAStoppedRun()
    {
        useDatabase(QStringLiteral("resume.sqlite"));
        SampleRun stopped;
        stopped.seeds = QStringList{QStringLiteral("rs")};
        stopped.words = QStringList{QStringLiteral("rsa")};
        stopped.end = HistoryRunStatus::Stopped;
        // One source of several, while the window starts with its own choice of sources. The
        // expected words are reached with the run's settings, not with the window's.
        stopped.sources = QStringList{sourceNames.first()};
        stopped.sourceOrder = sourceNames;
        stopped.depth = 2;
        const QList<qint64> ids = writeRuns(db, {stopped});
        QCOMPARE(ids.size(), 1);

        zksoft window;
        // Different text in the seed box shows that the resume replaces it with the run's seeds.
        window.ui->mm_ci->setPlainText(QStringLiteral("other"));
        window.ui->btn_history->click();
        HistoryDialog *dialog = window.historyDialog();
        selectRun(dialog, ids.first());
        QVERIFY(dialog->ui->btn_resume->isEnabled());
        dialog->ui->btn_resume->click();
        QCOMPARE(window.ui->mm_ci->toPlainText(), QStringLiteral("rs"));
        QCOMPARE(window.ui->edt_shendu->text(), QStringLiteral("2"));
        QVERIFY(window.isRunning());
        // The list shows the run going on; no second resume.
        QCOMPARE(dialog->model()->run(0).status, HistoryRunStatus::Running);
        QVERIFY(!dialog->ui->btn_resume->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(logContains(window, kFinished), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(window.pool.activeThreadCount(), 0, 10000);
        // The whole tree under the seed is expected, not just what was still to fetch: rsa, found
        // before the stop, has to be in the store beside the words found after it.
        QStringList expected = expectedUnder(QStringLiteral("rs"), 2);
        expected.append(QStringLiteral("rs"));
        expected.sort();
        QCOMPARE(storedWords(window), expected);
        // The open list follows the run to its end by itself.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->model()->run(0).status, HistoryRunStatus::Finished, 10000);
        // The resumed run goes on under its own entry; a run started afresh would add a second
        // row.
        QCOMPARE(dialog->model()->rowCount(), 1);
        // The seed was appended to the expected list above, and the stored count includes it too.
        QCOMPARE(dialog->model()->run(0).words, qint64(expected.size()));
    }

    // A resume is refused while a run is on; the dialog says so.
    void resumeRefusedDuringARun()
    {
        useDatabase(QStringLiteral("busy.sqlite"));
        SampleRun stopped;
        stopped.seeds = QStringList{QStringLiteral("bz")};
        stopped.end = HistoryRunStatus::Stopped;
        stopped.sources = QStringList{sourceNames.first()};
        stopped.sourceOrder = sourceNames;
        const QList<qint64> ids = writeRuns(db, {stopped});
        QCOMPARE(ids.size(), 1);
        // Slow replies keep the first run going while the dialog is opened and used. With quick
        // ones it could end early, and the resume would then be allowed.
        QVERIFY(server.control(QStringLiteral("latency_ms=300")));
        zksoft window;
        for (int i = 1; i < window.engines.size(); ++i)
            window.engines[i].checkBox->setChecked(false);
        window.ui->mm_ci->setPlainText(QStringLiteral("xy"));
        window.ui->btn_go->click();
        QVERIFY(window.isRunning());
        window.ui->btn_history->click();
        HistoryDialog *dialog = window.historyDialog();
        selectRun(dialog, ids.first());
        dialog->ui->btn_resume->click();
        QVERIFY(dialog->ui->lbl_message->text().startsWith(QStringLiteral("无法继续采集")));
        // The refusal has to come before anything is loaded into the window: the running harvest's
        // seed is still in the box.
        QCOMPARE(window.ui->mm_ci->toPlainText(), QStringLiteral("xy"));
        // While a run is on this button stops it, so the window does not go away in the middle of
        // a harvest.
        window.ui->btn_go->click();
    }

    // Deleting asks first; a yes removes the runs and their words, keeps
    // the others, and the file gives its pages back.
    void deletesRunsAndTheFileShrinks()
    {
        useDatabase(QStringLiteral("delete.sqlite"));
        QList<SampleRun> runs;
        // The seed's number keeps the words of the twelve runs apart. A word shared with a kept
        // run could not be given up with a deleted one, and the file would shrink less.
        for (int r = 0; r < 12; ++r) {
            SampleRun run;
            const QString seed = QStringLiteral("删%1-").arg(r);
            run.seeds = QStringList{seed};
            run.words = numbered(seed + QStringLiteral("一个不太短的关键词"), 4000);
            runs.append(run);
        }
        const QList<qint64> ids = writeRuns(db, runs);
        QCOMPARE(ids.size(), 12);
        // Measured after writeRuns has let go of the file, so the size is that of all twelve runs,
        // 48,012 words.
        const qint64 before = fileSize(db);

        zksoft window;
        window.ui->btn_history->click();
        HistoryDialog *dialog = window.historyDialog();
        QCOMPARE(dialog->model()->rowCount(), 12);
        QStringList questions;
        bool answer = false;
        // Takes the place of the question box. Both captures are references, so setting answer
        // later changes the reply without installing the function again.
        dialog->confirm = [&questions, &answer](const QString &question) {
            questions.append(question);
            return answer;
        };
        const QList<qint64> doomed = ids.mid(0, 10);
        dialog->selectRuns(doomed);
        dialog->ui->btn_delete->click();
        QCOMPARE(questions, QStringList{QStringLiteral("删除选中的 10 次采集？删除后不能恢复。")});
        // After a no, nothing may have been started, so the check needs no wait.
        QVERIFY(!dialog->isDeleting());
        QCOMPARE(dialog->model()->rowCount(), 12);

        answer = true;
        // The selection is not made again: it has to survive the refusal for this second click to
        // delete the same ten runs.
        dialog->ui->btn_delete->click();
        // The deletion goes on after the click returns, so the list and the file are looked at
        // once it has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isDeleting(), 30000);
        QCOMPARE(dialog->model()->rowCount(), 2);
        // All twelve runs start at 0 ms, so this order rests on the later run coming first when
        // the starts are equal.
        QCOMPARE(dialog->model()->run(0).id, ids.at(11));
        QCOMPARE(dialog->model()->run(1).id, ids.at(10));
        const HistoryReader reader(db);
        QCOMPARE(reader.listRuns().size(), 2);
        HistoryWordCursor cursor = reader.words(ids.at(10));
        QVector<HistoryStoredWord> chunk;
        int kept = 0;
        // Adding up the sizes is right because each call refills the chunk instead of appending to
        // it. The loop ends when next() returns false.
        while (cursor.next(&chunk))
            kept += chunk.size();
        // 4,000 words and the seed: the kept run has lost nothing.
        QCOMPARE(kept, 4001);
        const qint64 after = fileSize(db);
        // Two runs of twelve are a sixth of the words. A third leaves room for what the file holds
        // besides them, yet fails if the freed pages stay in the file.
        QVERIFY2(after < before / 3, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
    }

    // The switch is a setting of its own, kept by the options dialog and
    // known to the window (no warning about an unknown key).
    void onlyNewIsASetting()
    {
        // Default options leave the switch off.
        OptionsDialog dialog{tHarvestOptions()};
        QVERIFY(!dialog.onlyNewWords());
        dialog.setOnlyNewWords(true);
        QVERIFY(dialog.onlyNewWords());
        QSettings stored = storedSettings();
        // Written through the shared key and synced before the window is built, which reads it at
        // its start.
        stored.setValue(kOnlyNewWordsKey, true);
        stored.sync();
        zksoft window;
        QVERIFY(window.onlyNewWords());
        QVERIFY(!logContains(window, QStringLiteral("不认识的键")));
    }

    // Under 只要新词 the second run still harvests everything, its closing
    // lines count the new words, and the text export writes only those;
    // with the switch off it writes every word.
    void onlyNewWordsInTheWindow()
    {
        useDatabase(QStringLiteral("onlynew.sqlite"));
        QSettings stored = storedSettings();
        stored.setValue(kOnlyNewWordsKey, true);
        stored.sync();
        zksoft window;
        QVERIFY(window.onlyNewWords());
        // The first harvest puts ab and its words into the history, which makes them known words
        // for the second.
        harvest(window, QStringLiteral("ab"), 2);
        // The first run has to be in the file before the second is compared with it; words still
        // queued would pass as new.
        QVERIFY(window.history->flush(10000));
        // One seed a line. The ab words are fetched again, since the switch narrows what is
        // counted and exported, not what is harvested.
        harvest(window, QStringLiteral("ab\ncd"), 2);
        QStringList everything = expectedUnder(QStringLiteral("ab"), 2)
                                 + expectedUnder(QStringLiteral("cd"), 2);
        everything << QStringLiteral("ab") << QStringLiteral("cd");
        everything.sort();
        QCOMPARE(storedWords(window), everything);
        // New means in no earlier run. The second run's own words are in the file by now as well,
        // and they must not make cd and the words under it count as known.
        QStringList fresh = expectedUnder(QStringLiteral("cd"), 2);
        fresh << QStringLiteral("cd");
        fresh.sort();
        QVERIFY(window.history->flush(10000));
        // The line gives both figures, all words and new ones, so it also shows that the known
        // words were not dropped from the run.
        QTRY_VERIFY(logContains(window, onlyNewRunLine(everything.size(), fresh.size())));

        const QString text = dir.filePath(QStringLiteral("导出TXT.txt"));
        // The export has a fixed name and other tests write it too. An old file would end the wait
        // below before the new one is written.
        QFile::remove(text);
        window.ui->btn_save->click();
        QTRY_VERIFY(QFile::exists(text));
        QCOMPARE(readLines(text), fresh);
        QVERIFY(logContains(window, onlyNewExportLine(everything.size(), fresh.size())));

        // The same window is used on, so the export has to read the switch again each time and not
        // keep the value from the start.
        stored.setValue(kOnlyNewWordsKey, false);
        stored.sync();
        QFile::remove(text);
        window.ui->btn_save->click();
        QTRY_VERIFY(QFile::exists(text));
        QCOMPARE(readLines(text), everything);
    }

    // A history that cannot answer (a file of a newer version, refused)
    // does not cost the user the export: every word is written and the
    // log says why.
    void onlyNewWithoutAnAnswerWritesEveryWord()
    {
        useDatabase(QStringLiteral("newer.sqlite"));
        SampleRun earlier;
        earlier.seeds = QStringList{QStringLiteral("旧")};
        QCOMPARE(writeRuns(db, {earlier}).size(), 1);
        {
            // The block closes this connection before the window opens the same file.
            RawConnection raw(db);
            QVERIFY(raw.exec(QStringLiteral("UPDATE meta SET value = 99 WHERE key = 'schema_version'")));
        }
        QSettings stored = storedSettings();
        stored.setValue(kOnlyNewWordsKey, true);
        stored.sync();
        zksoft window;
        const QStringList words{QStringLiteral("旧"), QStringLiteral("旧1"), QStringLiteral("旧2")};
        {
            // The words go straight into the store, with no harvest, so the export has something
            // to write although the history refuses its file.
            std::lock_guard<std::mutex> lock(window.store.wordLock);
            window.store.reset({QStringLiteral("旧")});
            // The first word is the seed, which went in through reset().
            for (const QString &word : words.mid(1))
                window.store.insertFound(word, tWord{2, QStringLiteral("旧"), QStringLiteral("旧"), false});
        }
        const QString text = dir.filePath(QStringLiteral("导出TXT.txt"));
        QFile::remove(text);
        window.ui->btn_save->click();
        QTRY_VERIFY(QFile::exists(text));
        QStringList written = readLines(text);
        QVERIFY(!written.isEmpty());
        // Checks that the found words are there; other lines in the file do not fail the test.
        for (const QString &word : words.mid(1))
            QVERIFY2(written.contains(word), qPrintable(written.join(QLatin1Char(','))));
        QVERIFY(logContains(window, QStringLiteral("采集历史无法判断哪些是新词")));
    }

    // With the history on the results table has a 新词 column: a word that
    // an earlier run holds is not new. With it off there is no column.
    void newWordColumnFollowsTheHistory()
    {
        useDatabase(QStringLiteral("column.sqlite"));
        SampleRun earlier;
        earlier.seeds = QStringList{QStringLiteral("甲")};
        earlier.words = QStringList{QStringLiteral("甲1"), QStringLiteral("甲2")};
        QCOMPARE(writeRuns(db, {earlier}).size(), 1);
        {
            zksoft window;
            {
                // The block gives the lock back before the button is clicked: the mutex is not
                // recursive, and code run by the click may need it on this same thread.
                std::lock_guard<std::mutex> lock(window.store.wordLock);
                window.store.reset({QStringLiteral("甲")});
                // Known and new words alternate, so an answer put in the wrong row shows up in the
                // set below.
                for (const QString &word : {QStringLiteral("甲1"), QStringLiteral("甲3"),
                                            QStringLiteral("甲2"), QStringLiteral("甲4")})
                    window.store.insertFound(word, tWord{2, QStringLiteral("甲"),
                                                         QStringLiteral("甲"), false});
            }
            window.ui->btn_results->click();
            ResultsModel *model = window.results()->model();
            QCOMPARE(model->columnCount(), 8);
            // 新词 is the last of the eight columns, so the numbers of the others are the same with
            // and without it.
            QCOMPARE(model->headerData(7, Qt::Horizontal).toString(), QStringLiteral("新词"));
            QSet<QString> fresh;
            for (int row = 0; row < model->rowCount(); ++row)
                if (model->data(model->index(row, 7)).toString() == QStringLiteral("是"))
                    fresh.insert(model->data(model->index(row, 0)).toString());
            // The seed 甲 was in the earlier run too, so it is missing here like 甲1 and 甲2. A set
            // is compared because the order of the rows does not matter.
            QCOMPARE(fresh, (QSet<QString>{QStringLiteral("甲3"), QStringLiteral("甲4")}));
        }
        QSettings stored = storedSettings();
        stored.setValue(QStringLiteral("history.enabled"), false);
        stored.sync();
        // A new window, because whether the column exists is checked for a table opened with the
        // history already off.
        zksoft window;
        window.ui->btn_results->click();
        QCOMPARE(window.results()->model()->columnCount(), 7);
    }
};

// The test class is declared in this source file, so its generated meta-object code has to be
// included after it.
QTEST_MAIN(HistoryDialogTest)
#include "tst_historydialog.moc"
