#include "zksoft.h"

#include "ui_zksoft.h"
#include "zkg.h"

#include "enginetable.h"
#include "fetchtask.h"
#include "cachedshadow.h"
#include "harvestoptions.h"
#include "healthreport.h"
#include "historydialog.h"
#include "historylist.h"
#include "historyreader.h"
#include "historysettings.h"
#include "resumeprompt.h"
#include "optionsdialog.h"
#include "runsummary.h"
#include "settingskeys.h"
#include "resultswindow.h"
#include "sourcemarks.h"
#include "runinput.h"
#include "scheduler.h"
#include "sourcepanel.h"
#include "statusline.h"
#include "storedrun.h"
#include "wordlistexport.h"
#include "workbookexport.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QMutexLocker>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>


namespace {

ZKG *const hub = ZKG::instance();

const int kRecordLines = 50;
int recordLineCounter = 0;

// Applies the value stored under each widget's object name. An empty stored
// text counts as absent: the form's default stays.
template <typename Widget, typename Apply>
void restoreEach(const QWidget *window, Apply apply)
{
    for (Widget *widget : window->findChildren<Widget *>()) {
        const QVariant value = hub->readSetting(widget->objectName());
        if (!value.toString().isEmpty())
            apply(widget, value);
    }
}

// The object names the window keeps its inputs under (see saveInputs).
QStringList inputKeys(const QWidget *window)
{
    QStringList keys;
    for (const QWidget *widget : window->findChildren<QWidget *>()) {
        if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QCheckBox *>(widget)
            || qobject_cast<const QRadioButton *>(widget)
            || qobject_cast<const QPlainTextEdit *>(widget))
            keys.append(widget->objectName());
    }
    return keys;
}

} // namespace

zksoft::zksoft(QWidget *parent)
    : FramelessWindow<QWidget>(true, parent, true)
{
    Q_INIT_RESOURCE(resources);

    // The timers go with the window: left without a parent they would keep
    // ticking, and leak, after it is gone. The schedule timer is the engine's.
    stateTimer = new QTimer(this);

    ui = new Ui::zksoftClass;
    ui->setupUi(this);

    connect(ui->btn_go, &QPushButton::clicked, this, &zksoft::o_go);
    connect(ui->btn_save, &QPushButton::clicked, this, &zksoft::o_save);
    connect(ui->btn_saveXls, &QPushButton::clicked, this, &zksoft::o_saveXls);
    connect(ui->btn_options, &QPushButton::clicked, this, &zksoft::editOptions);
    connect(ui->btn_results, &QPushButton::clicked, this, &zksoft::openResults);
    connect(ui->btn_history, &QPushButton::clicked, this, &zksoft::openHistory);

    connect(scheduleTimer, &QTimer::timeout, this, &zksoft::o_schedule);
    connect(stateTimer, &QTimer::timeout, this, &zksoft::o_state);
    stateTimer->start(1000);

    for (QCheckBox *box : findChildren<QCheckBox *>())
        if (box->objectName() != QLatin1String("chk_yuan"))
            box->hide();

    initEngines();

    connect(ui->btn_min, &QPushButton::clicked, this, &zksoft::showMinimized);
    connect(ui->btn_max, &QPushButton::clicked, this, &zksoft::toggleMaximised);
    connect(ui->btn_close, &QPushButton::clicked, this, &zksoft::closeStoppingRun);

    connect(hub, &ZKG::s_log, this, &zksoft::o_log);
    // The engine's lines are plain text; the log pane renders rich text.
    connect(&engine, &HarvestEngine::logLine, this,
            [](const QString &line) { ZKG::log(line.toHtmlEscaped()); });
    askResume = [this](const QString &question) {
        QMessageBox box(QMessageBox::Question, windowTitle(), question, QMessageBox::NoButton,
                        this);
        const QPushButton *goOn = box.addButton(QStringLiteral("继续"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("不用"), QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == goOn;
    };
    const HistorySettings historySettings = readHistorySettings();
    if (historySettings.enabled) {
        history = std::make_unique<HistoryWriter>(historySettings.path);
        connect(history.get(), &HistoryWriter::notice, this,
                [](const QString &line) { ZKG::log(line.toHtmlEscaped()); });
        // Queued: the question comes once the window is up.
        connect(history.get(), &HistoryWriter::abandonedRunsMarked, this, &zksoft::offerResume,
                Qt::QueuedConnection);
        connect(history.get(), &HistoryWriter::runClosed, this, &zksoft::logNewWordCount);
        engine.setHistoryWriter(history.get());
        history->start();
        newWordTest = [this](QStringView word) { return isNewWord(word); };
    }
    connect(hub, &ZKG::s_jilu, this, &zksoft::o_jilu);
    connect(hub, &ZKG::s_notice, this, &zksoft::o_notice);
    connect(&engine, &HarvestEngine::started, this, [this] {
        pace.clear();
        paceClock.start();
        paceShown = true;
    });
    // After the engine's own closing lines, so that the summary comes last.
    connect(&engine, &HarvestEngine::finished, this, &zksoft::logRunSummary);
    askSavePath = [this](const QString &caption, const QString &suggestedPath,
                         const std::function<void(const QString &)> &chosen) {
        openSaveDialog(caption, suggestedPath, chosen);
    };

    setTitleWidgets({ui->wg_top, ui->wg_config, ui->lbl_state, ui->lbl_title});
    setResizable(true);
    setHitMargins(QMargins(0, 0, 0, 0));

    // Painted from a cached image in the margin: a drop-shadow effect would
    // re-render the whole panel for every changed record line.
    CachedShadow::install(ui->wg_main, 8.0, QPointF(0.0, 1.0), QColor(0, 0, 0, 180));

    setContentsMargins(5, 5, 5, 5);
    setWindowTitle(ui->lbl_title->text() + QLatin1Char(' ') + ui->btn_version->text());

    restoreInputs();
    // The pool's threads are made as the count is typed, off the GUI
    // thread, so that the click on start does not wait for them.
    connect(ui->edt_thread, &QLineEdit::textChanged, this, &zksoft::applyThreadCount);
    applyThreadCount();
    warnAboutUnknownSettings();

    // Fetch tasks must not touch widgets, so the seed rule is mirrored.
    engine.setRequireRoot(ui->chk_yuan->isChecked());
    connect(ui->chk_yuan, &QCheckBox::toggled, this, [this](bool on) { engine.setRequireRoot(on); });

    adTimer = new QTimer(this);
    connect(adTimer, &QTimer::timeout, this, &zksoft::rotateAdvertisement);
    adTimer->start(10000);
}

zksoft::~zksoft()
{
    saveInputs();
    // Closing must not wait for queued work or for time-outs.
    engine.shutdown();
    delete saveDialog;
    delete resultsWindow;
    delete historyWindow;

    delete ui;
    ui = nullptr;
}

bool zksoft::isRunning() const
{
    return ui->btn_go->text() == hub->stopCaption();
}

void zksoft::initEngines()
{
    engines = makeEngines([](const QString &key) { return hub->readSetting(key).toString(); });
    buildSourcePanel(
        engines, ui->wg_yuan,
        [](const QByteArray &name) { return ZKG::encodeText(name, false); },
        [](const QString &key) { return hub->readSetting(key); });
    engine.setSources(engines);
    // Each run builds its URLs from the settings as they are then, so a
    // market chosen in the options applies from the next start.
    engine.setSourceSettings([](const QString &key) { return hub->readSetting(key).toString(); });
    engine.setSourceSelection([this](int index) {
        const QCheckBox *box = engines.at(index).checkBox;
        return box && box->isChecked();
    });
    engine.setSampleSink([](const QString &candidate) { emit hub->s_jilu(candidate); });
    // Read when a run starts and at every tick: a change applies at the next.
    engine.setLimitsReader([this] {
        tRunLimits limits;
        limits.quota = readNumber(ui->edt_cinum->text());
        limits.depth = readNumber(ui->edt_shendu->text());
        return limits;
    });
}

void zksoft::o_log(QString msg)
{
    ui->mm_log->append(QStringLiteral("<font color='green'>")
                       + ZKG::formatTime(QStringLiteral("MM-dd"))
                       + QStringLiteral("</font> <font color='red'>")
                       + ZKG::formatTime(QStringLiteral("hh:mm"))
                       + QStringLiteral("</font> ") + msg);
    // Painted now, for code that logs from a long stretch of GUI-thread
    // work; no events are handled here: a click taken from inside a log line
    // could start a run under an export that is still reading the store.
    ui->mm_log->viewport()->repaint();
}

void zksoft::o_jilu(QString msg)
{
    // A line or paragraph separator would start a block that the line count
    // below does not see.
    msg.replace(QChar(QChar::LineSeparator), QLatin1Char(' '));
    msg.replace(QChar(QChar::ParagraphSeparator), QLatin1Char(' '));
    // Record lines carry words from outside servers: shown as text, never as markup.
    ui->mm_jilu->append(QStringLiteral("<font color='green'>")
                        + ZKG::formatTime(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                        + QStringLiteral("</font>") + msg.toHtmlEscaped());
    ++recordLineCounter;
    if (recordLineCounter > kRecordLines) {
        QTextCursor cursor(ui->mm_jilu->document());
        for (int i = recordLineCounter - kRecordLines; i > 0; --i) {
            cursor.movePosition(QTextCursor::Start);
            cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        recordLineCounter = kRecordLines;
    }
}

void zksoft::o_notice(QString msg)
{
    ui->lbl_notice->setText(msg);
}

void zksoft::showNotice(const QString &html, int height)
{
    if (html.isEmpty())
        return;
    ui->tb_topmsg->setVisible(true);
    ui->tb_topmsg->setHtml(html);
    ui->tb_topmsg->setMaximumHeight(height);
}

void zksoft::setAdvertisements(const QStringList &snippets)
{
    QMutexLocker locker(&adLock);
    adSnippets = snippets;
}

void zksoft::rotateAdvertisement()
{
    QMutexLocker locker(&adLock);
    if (!adSnippets.isEmpty()) {
        if (adIndex >= adSnippets.size())
            adIndex = 0;
        ui->tb_ad->setHtml(adSnippets.at(adIndex));
    } else {
        ui->tb_ad->setHtml(QString());
    }
    ++adIndex;
}

void zksoft::toggleMaximised()
{
    if (isMaximized()) {
        setContentsMargins(5, 5, 5, 5);
        showNormal();
    } else {
        setContentsMargins(0, 0, 0, 0);
        showMaximized();
    }
}

void zksoft::offerResume(const QList<qint64> &abandoned)
{
    if (abandoned.isEmpty() || !history || isRunning())
        return;
    const HistoryReader reader(history->databasePath());
    const qint64 runId = reader.latestResumableRun(true);
    HistoryRun run;
    // Only a run this start found: the question is asked once.
    if (runId <= 0 || !abandoned.contains(runId) || !reader.loadRun(runId, &run))
        return;
    if (askResume && askResume(resumeQuestion(run.summary)))
        resumeRun(runId);
}

bool zksoft::resumeRun(qint64 runId)
{
    if (!history || isRunning() || exporting)
        return false;
    const HistoryReader reader(history->databasePath());
    HistoryRun run;
    if (!reader.loadRun(runId, &run)) {
        ZKG::log(QStringLiteral("无法读取历史记录中的采集 %1").arg(runId));
        return false;
    }
    // The engine reads the form at every tick: it shows what the run was
    // made with.
    ui->mm_ci->setPlainText(run.seeds.join(QLatin1Char('\n')));
    ui->edt_shendu->setText(QString::number(run.settings.depth));
    ui->edt_cinum->setText(QString::number(run.settings.quota));
    ui->chk_yuan->setChecked(run.settings.mustContainSeed);
    for (const tEngine &source : engines)
        if (source.checkBox)
            source.checkBox->setChecked(run.settings.sources.contains(source.name));
    tHarvestOptions options =
        readHarvestOptions([](const QString &key) { return hub->readSetting(key); });
    options.modifiersOn = run.settings.modifiersOn;
    if (!run.settings.modifiers.isEmpty())
        options.modifierPatterns = run.settings.modifiers;
    options.excludedWords = run.settings.excludedWords;
    engine.setHarvestOptions(options);
    QString error;
    if (!engine.resume(reader, runId, &error)) {
        ZKG::log(error.toHtmlEscaped());
        return false;
    }
    if (savedCaption.isEmpty())
        savedCaption = ui->btn_go->text();
    ui->btn_go->setText(hub->stopCaption());
    ZKG::log(QStringLiteral("继续采集：已有 %1 个关键词").arg(engine.figures().words));
    return true;
}

void zksoft::closeStoppingRun()
{
    if (isRunning())
        ui->btn_go->click();
    close();
}

void zksoft::o_go()
{
    const QString caption = ui->btn_go->text();
    ZKG::log(caption);
    if (caption != hub->stopCaption()) {
        // A start resets the store: an export still reading it would write
        // words of two runs into one file.
        if (exporting) {
            startAfterExport = true;
            ZKG::log(QStringLiteral("正在导出，导出完成后开始采集"));
            return;
        }
        const tHarvestOptions options =
            readHarvestOptions([](const QString &key) { return hub->readSetting(key); });
        if (startRefused(options))
            return;
        if (savedCaption.isEmpty())
            savedCaption = caption;
        ui->btn_go->setText(hub->stopCaption());
        engine.setHarvestOptions(options);
        engine.start(splitSeeds(ui->mm_ci->toPlainText()));
        // A crash during a long run must not cost the user the inputs.
        saveInputs();
    } else {
        ui->btn_go->setText(savedCaption);
        engine.stop();
        logRunHealth();
        logRunSummary();
    }
}

bool zksoft::startRefused(const tHarvestOptions &options)
{
    const tThreadCount threads = checkThreadCount(ui->edt_thread->text(), kMaxThreads);
    if (!threads.ok) {
        const QString message =
            QStringLiteral("线程数必须是 1 到 %1 之间的整数，未开始采集").arg(kMaxThreads);
        ZKG::log(message);
        ZKG::toast(message);
        return true;
    }
    if (threads.lowered) {
        ui->edt_thread->setText(QString::number(threads.value));
        ZKG::log(QStringLiteral("线程数最多 %1，已改为 %1").arg(kMaxThreads));
    }
    // Going out directly instead would show the sources the very address
    // the proxy was meant to hide.
    const QString proxyProblem = proxyRefusal(options);
    if (!proxyProblem.isEmpty()) {
        const QString message =
            QStringLiteral("保存的代理不能使用（%1），未开始采集，也不会改为直接连接；"
                           "请在采集选项中改正代理")
                .arg(proxyProblem);
        ZKG::log(message.toHtmlEscaped());
        ZKG::toast(message, this);
        return true;
    }
    engine.setThreadCount(threads.value);
    return false;
}

void zksoft::editOptions()
{
    OptionsDialog dialog(readHarvestOptions([](const QString &key) { return hub->readSetting(key); }),
                         this);
    dialog.setWindowTitle(QStringLiteral("采集选项"));
    dialog.setOnlyNewWords(onlyNewWords());
    if (dialog.exec() != QDialog::Accepted)
        return;
    bool written = writeHarvestOptions(dialog.options(), [](const QString &key, const QVariant &value) {
        return hub->writeSetting(key, value);
    });
    written = hub->writeSetting(kOnlyNewWordsKey, dialog.onlyNewWords()) && written;
    if (!written)
        ZKG::log(QStringLiteral("无法保存选项：%1").arg(hub->settingsPath()).toHtmlEscaped());
    else
        ZKG::log(QStringLiteral("选项已保存，下次开始采集时生效"));
}

void zksoft::o_schedule()
{
    engine.tick();
}

void zksoft::fetchWord(tEngine *source, QString keyword, std::uint64_t runId)
{
    for (int i = 0; i < engines.size(); ++i)
        if (&engines.at(i) == source)
            engine.fetchWord(i, keyword, runId);
}

void zksoft::refreshSourceHealth()
{
    engine.refreshHealth();
    for (int i = 0; i < engines.size(); ++i) {
        const SourceSnapshot snapshot = health.snapshot(i);
        const bool asked = snapshot.total.requests > 0 || snapshot.status == SourceStatus::Paused;
        QString tooltip = tooltipTextFor(snapshot, engines.at(i).name);
        // Which members of the proxy list failed for this source.
        const QStringList proxyLines = engine.proxyLinesFor(i);
        if (!proxyLines.isEmpty())
            tooltip += QLatin1Char('\n') + proxyLines.join(QLatin1Char('\n'));
        showSourceMark(engines.at(i).checkBox, snapshot.status, asked, tooltip);
    }
}

void zksoft::logRunHealth()
{
    refreshSourceHealth();
    for (const QString &line : engine.runHealthReport())
        ZKG::log(line.toHtmlEscaped());
}

void zksoft::logRunSummary()
{
    // An offline run leaves dozens of per-source lines; one plain line says
    // what they add up to.
    const QString line = failedRequestsLine(runTotals(health, engines.size()));
    if (!line.isEmpty())
        ZKG::log(line.toHtmlEscaped());
}

void zksoft::warnAboutUnknownSettings()
{
    QStringList known = inputKeys(this);
    for (const auto &setting : engineSettingDefaults())
        known.append(setting.first);
    known << kOnlyNewWordsKey << kHistoryPathKey << kHistoryEnabledKey;
    writeHarvestOptions(tHarvestOptions(), [&known](const QString &key, const QVariant &) {
        known.append(key);
        return true;
    });
    known.append(kHostConnectionsKey); // read only, never written by the dialog
    const QString warning =
        unknownSettingsWarning(hub->storedSettingKeys(), known, hub->settingsPath());
    if (!warning.isEmpty())
        ZKG::log(warning.toHtmlEscaped());
}

void zksoft::applyThreadCount()
{
    // A field that is being edited (empty, or not a number yet) leaves the
    // pool as it is: a maximum of 0 would stall a run for good.
    const tThreadCount threads = checkThreadCount(ui->edt_thread->text(), kMaxThreads);
    if (threads.ok)
        engine.setThreadCount(threads.value);
}

void zksoft::o_state()
{
    applyThreadCount();

    // Read without wordLock: an export or a merge holding it must not stall
    // the window's once-a-second refresh.
    const int wordCount = store.sizeNow();
    ui->lbl_state->setText(statusText(pool.activeThreadCount(), wordCount, store.currentLayer));

    refreshSourceHealth();
    showPace();

    const int progress = hub->progress;
    if (progress != 0 && progress != 100) {
        ui->pb1->show();
        ui->pb1->setValue(progress);
    } else {
        ui->pb1->hide();
    }
}

void zksoft::showPace()
{
    if (!paceShown)
        return;
    const RunTotals totals = runTotals(health, engines.size());
    pace.add(paceClock.elapsed(), totals.requests, totals.failures, store.sizeNow());
    ui->lbl_pace->setText(paceText(pace));
}

ResultsWindow *zksoft::results()
{
    if (!resultsWindow) {
        resultsWindow = new ResultsWindow(store, health);
        // Closing the main window ends the program even with this one open.
        resultsWindow->setAttribute(Qt::WA_QuitOnClose, false);
        resultsWindow->setWindowIcon(windowIcon());
        resultsWindow->setNewWordTest(newWordTest);
        resultsWindow->runExport = [this](const QString &caption, const QString &path,
                                          const ResultsWindow::tExportWrite &write) {
            exportAndReport(caption, path, write);
        };
    }
    return resultsWindow;
}

void zksoft::openResults()
{
    ResultsWindow *window = results();
    window->show();
    window->raise();
    window->activateWindow();
}

void zksoft::setNewWordTest(ResultsModel::NewWordTest test)
{
    newWordTest = std::move(test);
    if (resultsWindow)
        resultsWindow->setNewWordTest(newWordTest);
}

bool zksoft::onlyNewWords() const
{
    return storedChoice(hub->readSetting(kOnlyNewWordsKey), false);
}

qint64 zksoft::historyRunId() const
{
    const HistoryTicket ticket = engine.historyTicket();
    return history && ticket != 0 ? history->runId(ticket) : 0;
}

namespace {

// Compared with a run that has no number yet (it is not in the file, or
// not committed): every run in the file is earlier. The largest run id
// whose first word row still fits the row number.
constexpr qint64 kAfterEveryRun = 0x7fffffff;
// How long a resume from the history's list waits for the writer, so that
// the list shows the run as running.
constexpr int kListFlushMs = 2000;

qint64 runOrLatest(qint64 runId)
{
    return runId > 0 ? runId : kAfterEveryRun;
}

} // namespace

bool zksoft::isNewWord(QStringView word)
{
    if (!history)
        return false;
    // Opened on first use: by then the writer has set the file up.
    if (!newWordReader)
        newWordReader = std::make_unique<HistoryReader>(history->databasePath());
    return newWordReader->isOpen()
           && !newWordReader->isHeldByEarlierRun(runOrLatest(historyRunId()), word.toString());
}

void zksoft::logNewWordCount(qint64 runId, qint64 words, qint64 newWords)
{
    if (onlyNewWords() && runId == historyRunId())
        ZKG::log(onlyNewRunLine(words, newWords).toHtmlEscaped());
}

zksoft::tExportWriter zksoft::keepingNewWords(const tStoreWriter &write)
{
    const KeywordStore *words = &store;
    const tExportWriter everyWord = [words, write](const QString &target) { return write(target, *words); };
    if (!onlyNewWords())
        return everyWord;
    if (!history) {
        ZKG::log(QStringLiteral("只要新词需要采集历史（history.enabled 已关闭），导出全部关键词"));
        return everyWord;
    }
    const QString database = history->databasePath();
    const qint64 runId = runOrLatest(historyRunId());
    return [words, write, database, runId](const QString &target) {
        // On the export's thread, with a connection of its own.
        const HistoryReader reader(database);
        KeywordStore kept;
        QString error;
        const qint64 count =
            reader.isOpen() ? keepNewWords(reader, runId, *words, &kept, &error) : -1;
        if (count < 0) {
            // As the command line does: every word rather than no file.
            ZKG::log(QStringLiteral("采集历史无法判断哪些是新词（%1），导出全部关键词")
                         .arg(reader.isOpen() ? error : reader.errorText())
                         .toHtmlEscaped());
            return write(target, *words);
        }
        ZKG::log(onlyNewExportLine(words->sizeNow(), count).toHtmlEscaped());
        return write(target, kept);
    };
}

HistoryDialog *zksoft::historyDialog()
{
    if (!history)
        return nullptr;
    if (!historyWindow) {
        historyWindow = new HistoryDialog(history->databasePath());
        historyWindow->setAttribute(Qt::WA_QuitOnClose, false);
        historyWindow->setWindowIcon(windowIcon());
        historyWindow->resumeRun = [this](qint64 runId) {
            // The list read right after shows the run going on.
            const bool resumed = resumeRun(runId);
            if (resumed)
                history->flush(kListFlushMs);
            return resumed;
        };
        historyWindow->exportRun = [this](const HistoryRunSummary &run, const QString &path,
                                          OutputFormat format) {
            exportStoredRun(run, path, format);
        };
        // An open list follows the window's own runs as they start and end.
        const auto refresh = [this] {
            if (historyWindow->isVisible() && !historyWindow->isDeleting())
                historyWindow->reload();
        };
        connect(history.get(), &HistoryWriter::runStored, historyWindow, refresh);
        connect(history.get(), &HistoryWriter::runClosed, historyWindow, refresh);
    }
    return historyWindow;
}

void zksoft::openHistory()
{
    HistoryDialog *dialog = historyDialog();
    if (!dialog) {
        const QString message = QStringLiteral("采集历史已关闭（设置 history.enabled）");
        ZKG::log(message);
        ZKG::toast(message, this);
        return;
    }
    // Shown, it reads the list; already open, it reads it again.
    if (dialog->isVisible())
        dialog->reload();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void zksoft::exportStoredRun(const HistoryRunSummary &run, const QString &path, OutputFormat format)
{
    const QString database = history->databasePath();
    const bool onlyNew = onlyNewWords();
    const qint64 runId = run.id;
    exportAndReport(QStringLiteral("导出采集 %1").arg(runId), path,
                    [database, runId, onlyNew, format](const QString &target) {
                        // On the export's thread, with a connection of its own.
                        ExportResult result;
                        const HistoryReader reader(database);
                        HistoryRun stored;
                        if (!reader.isOpen() || !reader.loadRun(runId, &stored)) {
                            result.error = reader.isOpen() ? reader.lastError() : reader.errorText();
                            return result;
                        }
                        KeywordStore words;
                        qint64 all = 0;
                        qint64 kept = 0;
                        if (!loadRunIntoStore(reader, runId, onlyNew, &words, &all, &kept,
                                              &result.error))
                            return result;
                        if (onlyNew)
                            ZKG::log(onlyNewExportLine(all, kept).toHtmlEscaped());
                        return exportStoreToFile(target, words, format, stored.settings.quota);
                    });
}

void zksoft::o_save()
{
    const QString caption = ui->btn_save->text();
    const QString fileName = caption + QStringLiteral(".txt");
    const QString path =
        hub->callScriptFunction(QStringLiteral("pinjie"), {ZKG::appDir(), fileName}).toString();
    const QByteArray separator = hub->callScriptFunction(QStringLiteral("hhf"), {}).toByteArray();

    exportTo(caption, path, fileName,
             keepingNewWords([separator](const QString &target, const KeywordStore &words) {
                 return exportWordListToFile(target, words, separator);
             }));
}

void zksoft::o_saveXls()
{
    const QString caption = ui->btn_saveXls->text();
    // The content is an Office Open XML workbook; an ".xls" name makes
    // spreadsheet programs warn that the file is damaged.
    const QString fileName = caption + QStringLiteral(".xlsx");
    const QString path =
        hub->callScriptFunction(QStringLiteral("pinjie"), {ZKG::appDir(), fileName}).toString();

    const int limit = readNumber(ui->edt_cinum->text());
    exportTo(caption, path, fileName,
             keepingNewWords([limit](const QString &target, const KeywordStore &words) {
                 return writeWorkbook(target, buildSeedRows(words, limit));
             }));
}

void zksoft::exportTo(const QString &caption, const QString &path, const QString &fileName,
                      const tExportWriter &write)
{
    // Nothing to write must not replace a file of an earlier session.
    if (store.sizeNow() == 0) {
        const QString message = QStringLiteral("没有关键词可导出");
        ZKG::log(message);
        ZKG::toast(message, this);
        return;
    }
    if (exportAndReport(caption, path, write))
        return;
    // The program's folder is often not the user's to write (an installed
    // program), or the disk is full: let the user put the file elsewhere.
    const QString name = QFileInfo(path).fileName();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QPointer<zksoft> self(this);
    askSavePath(caption, QDir(documents).filePath(name.isEmpty() ? fileName : name),
                [self, caption, write](const QString &chosen) {
                    if (self && !chosen.isEmpty())
                        self->exportAndReport(caption, chosen, write);
                });
}

bool zksoft::exportAndReport(const QString &caption, const QString &path,
                             const tExportWriter &write)
{
    ExportResult result;
    if (exporting)
        result.error = QStringLiteral("上一次导出尚未完成");
    else
        result = exportOffThread([write, path] { return write(path); });
    reportExport(caption, path, result);
    return result.ok;
}

void zksoft::openSaveDialog(const QString &caption, const QString &suggestedPath,
                            const std::function<void(const QString &)> &chosen)
{
    // Without a parent: the window's style sheet would cascade into the
    // dialog and squash its frames. Modal, but not waited for: the window
    // keeps serving its timers and no nested event loop runs here.
    delete saveDialog;
    saveDialog = new QFileDialog(nullptr, caption);
    saveDialog->setAcceptMode(QFileDialog::AcceptSave);
    saveDialog->setFileMode(QFileDialog::AnyFile);
    saveDialog->setWindowModality(Qt::ApplicationModal);
    saveDialog->setAttribute(Qt::WA_DeleteOnClose);
    // A documents folder that was never created leaves the dialog at home.
    const QFileInfo suggested(suggestedPath);
    saveDialog->setDirectory(suggested.absoluteDir().exists() ? suggested.absolutePath()
                                                              : QDir::homePath());
    saveDialog->selectFile(suggested.fileName());
    connect(saveDialog, &QFileDialog::fileSelected, this,
            [chosen](const QString &file) { chosen(file); });
    saveDialog->show();
}

ExportResult zksoft::exportOffThread(const std::function<ExportResult()> &work)
{
    // A million words take seconds to write: the file is written on a worker
    // (which takes wordLock only to copy the words) while this thread keeps
    // serving the window, and the click returns once the file is there.
    // User input waits meanwhile, and a start that gets here all the same
    // (o_go) waits for the export.
    exporting = true;
    QFutureWatcher<ExportResult> watcher;
    QEventLoop wait;
    connect(&watcher, &QFutureWatcher<ExportResult>::finished, &wait, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(&exportPool, work));
    if (!watcher.isFinished())
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    exporting = false;
    if (startAfterExport) {
        startAfterExport = false;
        QTimer::singleShot(0, this, [this] {
            if (!isRunning())
                o_go();
        });
    }
    return watcher.result();
}

void zksoft::reportExport(const QString &caption, const QString &path, const ExportResult &result)
{
    // Only a file that was really written is reported as exported, and a
    // cell that lost text says so.
    QString message = result.ok
        ? caption + QStringLiteral("：") + path
        : caption + QStringLiteral("失败：") + result.error + QLatin1Char(' ') + path;
    if (result.ok && result.cellsCut > 0)
        message += QStringLiteral("（%1 个单元格超出长度或含无法保存的字符，已截短）").arg(result.cellsCut);
    if (result.ok && result.rowsLeftOut > 0)
        message += QStringLiteral("（表格最多 %1 行，其余 %2 个词未写入）")
                       .arg(kMaxSheetRows - 1)
                       .arg(result.rowsLeftOut);
    // The log pane renders rich text; a folder named with "<" or "&" must
    // show as it is.
    ZKG::log(message.toHtmlEscaped());
    // Over the window, whose width a long path then wraps to.
    ZKG::toast(message, this);
}

bool zksoft::saveInputs()
{
    // One rewrite of the store for all inputs: this also runs when a run
    // starts, on the GUI thread.
    QList<QPair<QString, QVariant>> values;
    for (QLineEdit *edit : findChildren<QLineEdit *>())
        values.append({edit->objectName(), edit->text()});
    for (QCheckBox *box : findChildren<QCheckBox *>())
        values.append({box->objectName(), box->isChecked()});
    for (QRadioButton *radio : findChildren<QRadioButton *>())
        values.append({radio->objectName(), radio->isChecked()});
    for (QPlainTextEdit *text : findChildren<QPlainTextEdit *>())
        values.append({text->objectName(), text->toPlainText()});
    const bool written = hub->writeSettings(values);
    if (!written && !settingsFailureLogged) {
        settingsFailureLogged = true;
        ZKG::log(QStringLiteral("无法保存设置：%1").arg(hub->settingsPath()).toHtmlEscaped());
    }
    return written;
}

void zksoft::restoreInputs()
{
    restoreEach<QLineEdit>(this, [](QLineEdit *edit, const QVariant &value) {
        edit->setText(value.toString());
    });
    // The same reading of a stored choice as the source panel's.
    restoreEach<QCheckBox>(this, [](QCheckBox *box, const QVariant &value) {
        box->setChecked(storedChoice(value, box->isChecked()));
    });
    restoreEach<QRadioButton>(this, [](QRadioButton *radio, const QVariant &value) {
        radio->setChecked(storedChoice(value, radio->isChecked()));
    });
    restoreEach<QPlainTextEdit>(this, [](QPlainTextEdit *text, const QVariant &value) {
        text->setPlainText(value.toString());
    });
}
