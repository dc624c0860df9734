#include "zkg.h"
#include "zksoft.h"
#include "cachedshadow.h"
#include "ui_zksoft.h"

#include "harvestoptions.h"
#include "poolthreads.h"
#include "runsummary.h"
#include "suggestserver.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QSignalSpy>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const QString kIdleCaption = QString::fromUtf8("开始采集");
const QString kStopCaption = QString::fromUtf8("停止");

void clearSettings()
{
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7").clear();
}

QStringList paneLines(const QTextEdit *pane)
{
    return pane->toPlainText().split(QLatin1Char('\n'));
}

// A click that waits in the event queue, as one the user made while the
// window was busy.
void queueClick(QWidget *button)
{
    const QPoint at = button->rect().center();
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, at,
                                                        button->mapToGlobal(at), Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, at,
                                                        button->mapToGlobal(at), Qt::LeftButton,
                                                        Qt::NoButton, Qt::NoModifier));
}

// Words of an earlier run, enough that an export takes a while.
void fillStore(zksoft &window, int count)
{
    std::lock_guard<std::mutex> lock(window.store.wordLock);
    window.store.reset({QStringLiteral("old")});
    for (int i = 0; i < count; ++i) {
        tWord record{2, QStringLiteral("old"), QStringLiteral("old"), false};
        window.store.insertFound(QStringLiteral("old%1").arg(i, 7, 10, QLatin1Char('0')), record);
    }
}

QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<cannot open>")};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The text of every toast on screen.
QStringList toastTexts()
{
    QStringList texts;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!(widget->windowFlags() & Qt::WindowStaysOnTopHint))
            continue;
        for (const QLabel *label : widget->findChildren<QLabel *>())
            texts.append(label->text().remove(QChar(0x200B)));
    }
    return texts;
}

bool pinjieInto(const QString &folder)
{
    return ZKG::instance()->runScript(
        QStringLiteral("function pinjie(d, f) return [[%1/]] .. f end").arg(folder));
}

bool pinjieDefault()
{
    return ZKG::instance()->runScript(QStringLiteral("function pinjie(d, f) return d .. f end"));
}

} // namespace

class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ZKG::instance()->productNumber = 7;
        clearSettings();
    }

    void init() { clearSettings(); }

    // Runs first: the record-line counter is process-wide.
    void recordPaneKeepsTheLastFiftyLines()
    {
        zksoft window;
        for (int i = 1; i <= 51; ++i)
            window.o_jilu(QStringLiteral("line %1").arg(i));
        const QStringList lines = paneLines(window.ui->mm_jilu);
        QCOMPARE(lines.size(), 50);
        QVERIFY(lines.first().endsWith(QStringLiteral("line 2")));
        QVERIFY(lines.last().endsWith(QStringLiteral("line 51")));
        for (const QString &line : lines)
            QVERIFY2(line.contains(QStringLiteral("line ")), qPrintable(line));
    }

    void recordLineShowsOutsideTextLiterally()
    {
        zksoft window;
        const QString word = QStringLiteral("c++ <vector> <b>x</b> &amp;");
        window.o_jilu(word);
        const QString last = paneLines(window.ui->mm_jilu).last();
        const QString stamp = last.left(19);
        QVERIFY(QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd hh:mm:ss")).isValid());
        QCOMPARE(last.mid(19), word);
        // The time stamp keeps its colour.
        QVERIFY(window.ui->mm_jilu->toHtml().contains(QStringLiteral("color:#008000")));
    }

    void logLineIsRichText()
    {
        zksoft window;
        window.o_log(QStringLiteral("<b>bold</b> text"));
        const QString line = paneLines(window.ui->mm_log).last();
        QCOMPARE(line.mid(5, 1), QStringLiteral(" "));
        QVERIFY(QDate::fromString(QString::number(QDate::currentDate().year()) + "-" + line.left(5),
                                  QStringLiteral("yyyy-MM-dd")).isValid());
        QVERIFY(QTime::fromString(line.mid(6, 5), QStringLiteral("hh:mm")).isValid());
        QCOMPARE(line.mid(11), QStringLiteral(" bold text"));
        const QString html = window.ui->mm_log->toHtml();
        QVERIFY(html.contains(QStringLiteral("color:#008000")));
        QVERIFY(html.contains(QStringLiteral("color:#ff0000")));
        QVERIFY(html.contains(QStringLiteral("font-weight:600")));
    }

    // A click waiting in the queue is not handled from inside a log line:
    // code that logs must not find the window changed under it.
    void logLineHandlesNoClick()
    {
        zksoft window;
        window.ui->edt_cinum->setText(QStringLiteral("0")); // nothing gets fetched
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        queueClick(window.ui->btn_go);
        window.o_log(QStringLiteral("a line"));
        QCOMPARE(window.ui->btn_go->text(), kIdleCaption);
        QVERIFY(paneLines(window.ui->mm_log).last().endsWith(QStringLiteral("a line")));
        // The click itself was good: the event loop handles it.
        QTRY_COMPARE(window.ui->btn_go->text(), kStopCaption);
    }

    // A start asked for while an export reads the store waits for it: the
    // file holds the old run's words only, and the run starts afterwards.
    void startDuringAnExportWaitsForIt_data()
    {
        QTest::addColumn<bool>("throughTheLog");
        QTest::newRow("click handled by a log line") << true;
        QTest::newRow("click call in the queue") << false;
    }

    void startDuringAnExportWaitsForIt()
    {
        QFETCH(bool, throughTheLog);
        QTemporaryDir dir;
        QVERIFY(pinjieInto(dir.path()));
        const int words = 300000;
        zksoft window;
        window.ui->edt_cinum->setText(QStringLiteral("0"));
        window.ui->mm_ci->setPlainText(QStringLiteral("new"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        fillStore(window, words);

        if (throughTheLog) {
            queueClick(window.ui->btn_go);
            // A line logged while the export waits, as the tick's would be.
            QTimer::singleShot(0, [] { ZKG::log(QStringLiteral("tick")); });
        } else {
            QVERIFY(QMetaObject::invokeMethod(window.ui->btn_go, "click", Qt::QueuedConnection));
        }
        window.ui->btn_save->click();
        QVERIFY(pinjieDefault());

        QCOMPARE(window.ui->btn_go->text(), kIdleCaption);
        const QStringList lines = fileLines(dir.filePath(QString::fromUtf8("导出TXT.txt")));
        QCOMPARE(lines.size(), words + 1);
        QCOMPARE(lines.first(), QStringLiteral("old"));
        QVERIFY(!lines.contains(QStringLiteral("new")));
        QVERIFY(window.ui->mm_log->toPlainText().contains(QString::fromUtf8("导出TXT：")));
        QTRY_COMPARE(window.ui->btn_go->text(), kStopCaption);
        QTRY_COMPARE(window.store.sizeNow(), 1);
    }

    // With nothing collected an export says so and leaves the file of an
    // earlier session as it was.
    void emptyStoreExportsNothing()
    {
        QTemporaryDir dir;
        QVERIFY(pinjieInto(dir.path()));
        const QStringList names = {QString::fromUtf8("导出TXT.txt"), QString::fromUtf8("导出表格.xlsx")};
        for (const QString &name : names) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("earlier words\n");
        }
        zksoft window;
        int asked = 0;
        window.askSavePath = [&asked](const QString &, const QString &,
                                      const std::function<void(const QString &)> &) { ++asked; };
        window.ui->btn_save->click();
        window.ui->btn_saveXls->click();
        QVERIFY(pinjieDefault());

        for (const QString &name : names) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("earlier words\n"));
        }
        QCOMPARE(asked, 0);
        const QString log = window.ui->mm_log->toPlainText();
        QCOMPARE(log.count(QString::fromUtf8("没有关键词可导出")), 2);
        QVERIFY(!log.contains(QString::fromUtf8("导出TXT：")));
        QVERIFY(toastTexts().contains(QString::fromUtf8("没有关键词可导出")));
    }

    // The program's folder when it takes the file; otherwise a save dialog
    // at the user's documents folder with the same name, and the file goes
    // where the user chose.
    void exportFallsBackToAChosenFile_data()
    {
        QTest::addColumn<QString>("folder"); // relative to a fresh temporary folder
        QTest::addColumn<bool>("asks");
        QTest::addColumn<bool>("chooses");
        QTest::newRow("writable folder") << QString() << false << false;
        QTest::newRow("missing folder") << QStringLiteral("missing") << true << true;
        QTest::newRow("a file in the folder's place") << QStringLiteral("file") << true << true;
        QTest::newRow("dialog cancelled") << QStringLiteral("file") << true << false;
    }

    void exportFallsBackToAChosenFile()
    {
        QFETCH(QString, folder);
        QFETCH(bool, asks);
        QFETCH(bool, chooses);
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString target = folder.isEmpty() ? dir.path() : dir.filePath(folder);
        QVERIFY(pinjieInto(target));

        zksoft window;
        fillStore(window, 3);
        QStringList suggested;
        const QString chosen = dir.filePath(QStringLiteral("chosen.txt"));
        window.askSavePath = [&](const QString &caption, const QString &path,
                                 const std::function<void(const QString &)> &done) {
            suggested.append(caption + QLatin1Char('|') + path);
            if (chooses)
                done(chosen);
        };
        window.ui->btn_save->click();
        QVERIFY(pinjieDefault());

        const QString name = QString::fromUtf8("导出TXT.txt");
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        const QString log = window.ui->mm_log->toPlainText();
        if (!asks) {
            QVERIFY(suggested.isEmpty());
            QCOMPARE(fileLines(QDir(target).filePath(name)).size(), 4);
            QVERIFY(log.contains(QString::fromUtf8("导出TXT：") + QDir(target).filePath(name)));
            return;
        }
        QCOMPARE(suggested, QStringList{QString::fromUtf8("导出TXT|") + QDir(documents).filePath(name)});
        QVERIFY2(log.contains(QString::fromUtf8("导出TXT失败：")), qPrintable(log));
        QCOMPARE(QFile::exists(chosen), chooses);
        if (chooses) {
            QCOMPARE(fileLines(chosen), (QStringList{"old", "old0000000", "old0000001", "old0000002"}));
            QVERIFY2(log.contains(QString::fromUtf8("导出TXT：") + chosen), qPrintable(log));
        } else {
            QVERIFY(!log.contains(QString::fromUtf8("导出TXT：")));
        }
    }

    // The window's own dialog: shown without waiting, at the suggested
    // folder (home when that folder is missing), with the same file name; a
    // chosen file is handed on.
    void saveDialogDoesNotWait()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Documents")));
        zksoft window;
        QStringList chosen;
        const auto choose = [&chosen](const QString &path) { chosen.append(path); };
        const auto openDialog = []() -> QFileDialog * {
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QFileDialog *>(widget))
                    if (dialog->isVisible())
                        return dialog;
            return nullptr;
        };

        window.askSavePath(QString::fromUtf8("导出TXT"),
                           dir.filePath(QString::fromUtf8("Documents/导出TXT.txt")), choose);
        QFileDialog *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
        QCOMPARE(dialog->directory().absolutePath(), QDir(dir.filePath("Documents")).absolutePath());
        QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(), QString::fromUtf8("导出TXT.txt"));
        QVERIFY(chosen.isEmpty());
        const QString target = dir.filePath(QStringLiteral("Documents/picked.txt"));
        dialog->selectFile(target);
        QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
        QCOMPARE(chosen, QStringList{target});

        window.askSavePath(QString::fromUtf8("导出TXT"),
                           dir.filePath(QString::fromUtf8("missing/导出TXT.txt")), choose);
        dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->directory().absolutePath(), QDir::home().absolutePath());
        dialog->reject();
        QCOMPARE(chosen.size(), 1);
    }

    void hubLinesReachThePanes()
    {
        zksoft window;
        ZKG::log(QStringLiteral("from the hub"));
        QVERIFY(window.ui->mm_log->toPlainText().endsWith(QStringLiteral("from the hub")));
        emit ZKG::instance()->s_notice(QStringLiteral("公告"));
        QCOMPARE(window.ui->lbl_notice->text(), QStringLiteral("公告"));
    }

    void titleAndForm()
    {
        zksoft window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Lexifold 6.1"));
        QCOMPARE(window.ui->btn_go->text(), kIdleCaption);
        QCOMPARE(window.ui->mm_ci->toPlainText(), QString::fromUtf8("自行车\n钢管\n会计"));
        QCOMPARE(window.contentsMargins(), QMargins(5, 5, 5, 5));
        QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
        // The shadow comes from a cached image, not from an effect on the panel.
        QVERIFY(!window.ui->wg_main->graphicsEffect());
        QVERIFY(window.ui->wg_main->findChild<CachedShadow *>());
    }

    void noticePanel()
    {
        zksoft window;
        window.ui->tb_topmsg->hide();
        window.showNotice(QString(), 60); // empty notice: nothing changes
        QVERIFY(window.ui->tb_topmsg->isHidden());
        window.showNotice(QStringLiteral("<p>新版本</p>"), 60);
        QVERIFY(!window.ui->tb_topmsg->isHidden());
        QCOMPARE(window.ui->tb_topmsg->maximumHeight(), 60);
        QCOMPARE(window.ui->tb_topmsg->toPlainText(), QString::fromUtf8("新版本"));
    }

    // The panel moves on every ten seconds: the test finds that timer and
    // makes it fire instead of waiting for it.
    void advertisementsRotate()
    {
        zksoft window;
        QTimer *adTimer = nullptr;
        for (QTimer *timer : window.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly)) {
            if (timer->interval() != 10000)
                continue;
            QVERIFY2(!adTimer, "more than one ten-second timer");
            adTimer = timer;
        }
        QVERIFY(adTimer);
        QVERIFY(adTimer->isActive());
        QVERIFY(!adTimer->isSingleShot());

        QVERIFY(window.ui->tb_ad->toPlainText().isEmpty());
        window.setAdvertisements({QStringLiteral("<p>一</p>"), QStringLiteral("<p>二</p>")});
        const QStringList shown = {QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("一")};
        for (const QString &expected : shown) {
            QVERIFY(QMetaObject::invokeMethod(adTimer, "timeout"));
            QCOMPARE(window.ui->tb_ad->toPlainText(), expected);
        }
    }

    void sourceGrid()
    {
        zksoft window;
        window.show();
        QCOMPARE(window.engines.size(), 27);
        auto *grid = qobject_cast<QGridLayout *>(window.ui->wg_yuan->layout());
        QVERIFY(grid);
        int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(grid->indexOf(window.engines.first().checkBox), &row, &column,
                              &rowSpan, &columnSpan);
        QCOMPARE(row, 2);
        QCOMPARE(column, 0);
        grid->getItemPosition(grid->indexOf(window.engines.last().checkBox), &row, &column,
                              &rowSpan, &columnSpan);
        QCOMPARE(row, 8);
        QCOMPARE(column, 2);

        // Visibly the first box sits top-left: nothing is drawn above or left of it.
        const QRect first = window.engines.first().checkBox->geometry();
        for (const tEngine &engine : window.engines) {
            QVERIFY(engine.checkBox->isVisible());
            QVERIFY(engine.checkBox->isChecked());
            QCOMPARE(engine.checkBox->text(), engine.name);
            QCOMPARE(engine.checkBox->objectName(),
                     QString::fromUtf8(ZKG::encodeText(engine.name.toUtf8(), false)));
            QVERIFY(engine.checkBox->geometry().top() >= first.top());
            QVERIFY(engine.checkBox->geometry().left() >= first.left());
        }
        for (int i = 2; i <= 9; ++i) {
            auto *placeholder = window.findChild<QCheckBox *>(QStringLiteral("checkBox_%1").arg(i));
            QVERIFY(placeholder);
            QVERIFY(!placeholder->isVisible());
        }
        QVERIFY(window.ui->chk_yuan->isVisible());
    }

    void inputsSurviveARestart()
    {
        QString sourceKey;
        {
            zksoft window;
            window.ui->edt_cinum->setText(QStringLiteral("7"));
            window.ui->edt_shendu->setText(QString()); // empty: the default comes back
            window.ui->chk_yuan->setChecked(true);
            window.ui->mm_ci->setPlainText(QStringLiteral("甲\n乙"));
            window.engines[3].checkBox->setChecked(false);
            sourceKey = window.engines[3].checkBox->objectName();
        }
        QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
        QCOMPARE(stored.value(sourceKey).toString(), QStringLiteral("false"));
        QCOMPARE(stored.value("chk_yuan").toString(), QStringLiteral("true"));

        zksoft window;
        QCOMPARE(window.ui->edt_cinum->text(), QStringLiteral("7"));
        QCOMPARE(window.ui->edt_shendu->text(), QStringLiteral("10"));
        QVERIFY(window.ui->chk_yuan->isChecked());
        QCOMPARE(window.ui->mm_ci->toPlainText(), QString::fromUtf8("甲\n乙"));
        QVERIFY(!window.engines[3].checkBox->isChecked());
        QVERIFY(window.engines[4].checkBox->isChecked());
    }

    void emptySeedPaneKeepsTheExamples()
    {
        {
            zksoft window;
            window.ui->mm_ci->clear();
        }
        zksoft window;
        QCOMPARE(window.ui->mm_ci->toPlainText(), QString::fromUtf8("自行车\n钢管\n会计"));
    }

    void maximiseButton()
    {
        zksoft window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.ui->btn_max->click();
        QTRY_VERIFY(window.isMaximized());
        QCOMPARE(window.contentsMargins(), QMargins(0, 0, 0, 0));
        window.ui->btn_max->click();
        QTRY_VERIFY(!window.isMaximized());
        QCOMPARE(window.contentsMargins(), QMargins(5, 5, 5, 5));
    }

    void closeButtonWhenIdle()
    {
        zksoft window;
        window.show();
        window.ui->btn_close->click();
        QVERIFY(!window.isVisible());
        QCOMPARE(window.ui->btn_go->text(), kIdleCaption);
    }

    void closeButtonStopsARun()
    {
        zksoft window;
        window.ui->edt_cinum->setText(QStringLiteral("0")); // nothing gets fetched
        window.show();
        window.ui->btn_go->click();
        QCOMPARE(window.ui->btn_go->text(), kStopCaption);
        QVERIFY(window.isRunning());
        window.ui->btn_close->click();
        QCOMPARE(window.ui->btn_go->text(), kIdleCaption);
        QVERIFY(!window.isVisible());
    }

    void statusLineFollowsTheThreadField()
    {
        zksoft window;
        const QString idle = QString::fromUtf8(
            "  运行线程：<font color='#F00'>0</font>"
            "  关键词数：<font color='#F00'>0</font>"
            "  采集深度：<font color='#F00'>1</font>");
        QTRY_COMPARE(window.ui->lbl_state->text(), idle);
        QTRY_COMPARE(window.pool.maxThreadCount(), 10);
        QVERIFY(!window.ui->pb1->isVisibleTo(&window));

        // A field being edited never stalls the pool at 0 threads.
        window.ui->edt_thread->setText(QStringLiteral("3"));
        QTRY_COMPARE(window.pool.maxThreadCount(), 3);
        window.ui->edt_thread->setText(QStringLiteral("abc"));
        // The spy is connected after the window's own slot, so once it has
        // seen a tick the status line has read "abc".
        QSignalSpy stateTicks(window.stateTimer, &QTimer::timeout);
        QVERIFY(stateTicks.wait(5000));
        QCOMPARE(window.pool.maxThreadCount(), 3);
        window.ui->edt_thread->setText(QStringLiteral("5000"));
        QTRY_COMPARE(window.pool.maxThreadCount(), 200);

        ZKG::instance()->progress = 40;
        QTRY_VERIFY(window.ui->pb1->isVisibleTo(&window));
        QCOMPARE(window.ui->pb1->value(), 40);
        ZKG::instance()->progress = 100;
        QTRY_VERIFY(!window.ui->pb1->isVisibleTo(&window));
        ZKG::instance()->progress = 0;
    }

    // The pool's threads are made as the count is typed, by a thread of the
    // engine's own: the first tick then hands its tasks to waiting threads
    // instead of making them on the GUI thread.
    void typedThreadCountIsStartedOffTheGuiThread()
    {
        zksoft window;
        window.ui->edt_thread->clear();
        QTest::keyClicks(window.ui->edt_thread, QStringLiteral("24"));
        QCOMPARE(window.pool.maxThreadCount(), 24);
        window.engine.waitForThreads();
        const std::vector<QThread *> makers = makersOfThreadsRunning(window.pool, 24);
        QCOMPARE(int(makers.size()), 24);
        QCOMPARE(int(std::count(makers.begin(), makers.end(), QThread::currentThread())), 0);
    }

    void failedExportsSayTheyFailed_data()
    {
        QTest::addColumn<QString>("pinjie");
        QTest::newRow("no path") << QStringLiteral("function pinjie(d, f) return '' end");
        QTest::newRow("missing folder")
            << QStringLiteral("function pinjie(d, f) return '/nonexistent-folder/' .. f end");
        QTest::newRow("no function") << QStringLiteral("pinjie = nil");
    }

    void failedExportsSayTheyFailed()
    {
        QFETCH(QString, pinjie);
        ZKG *hub = ZKG::instance();
        QVERIFY(hub->runScript(pinjie));
        zksoft window;
        fillStore(window, 1); // an empty store has nothing to export
        window.ui->btn_save->click();
        window.ui->btn_saveXls->click();
        QVERIFY(hub->runScript(QStringLiteral("function pinjie(d, f) return d .. f end")));

        const QString log = window.ui->mm_log->toPlainText();
        QVERIFY2(log.contains(QString::fromUtf8("导出TXT失败：")), qPrintable(log));
        QVERIFY2(log.contains(QString::fromUtf8("导出表格失败：")), qPrintable(log));
        QVERIFY(!log.contains(QString::fromUtf8("导出TXT：")));
        QVERIFY(!log.contains(QString::fromUtf8("导出表格：")));
    }

    void recordLinesWithSeparatorsStayOneLine()
    {
        zksoft window;
        for (int i = 1; i <= 60; ++i)
            window.o_jilu(QStringLiteral("x") + QChar(0x2028) + QStringLiteral("y")
                          + QChar(0x2029) + QString::number(i));
        const QTextDocument *document = window.ui->mm_jilu->document();
        QVERIFY2(document->blockCount() <= 50, qPrintable(QString::number(document->blockCount())));
        QVERIFY(paneLines(window.ui->mm_jilu).last().endsWith(QStringLiteral("x y 60")));
    }

    void badThreadCountRefusesToStart_data()
    {
        QTest::addColumn<QString>("threads");
        QTest::newRow("letters") << QStringLiteral("abc");
        QTest::newRow("zero") << QStringLiteral("0");
        QTest::newRow("negative") << QStringLiteral("-5");
        QTest::newRow("empty") << QString();
        QTest::newRow("fraction") << QStringLiteral("2.5");
    }

    void badThreadCountRefusesToStart()
    {
        QFETCH(QString, threads);
        zksoft window;
        window.ui->edt_thread->setText(threads);
        window.ui->btn_go->click();
        QCOMPARE(window.ui->btn_go->text(), kIdleCaption);
        QVERIFY(!window.isRunning());
        QVERIFY(!window.scheduleTimer->isActive());
        const QString log = window.ui->mm_log->toPlainText();
        QVERIFY2(log.contains(QString::fromUtf8("线程数必须是 1 到 200 之间的整数")), qPrintable(log));
        // A later click with a good number starts as usual.
        window.ui->edt_thread->setText(QStringLiteral("2"));
        window.ui->btn_go->click();
        QCOMPARE(window.ui->btn_go->text(), kStopCaption);
        QCOMPARE(window.pool.maxThreadCount(), 2);
    }

    void hugeThreadCountIsLowered()
    {
        zksoft window;
        window.ui->edt_thread->setText(QStringLiteral("100000000000000000000"));
        window.ui->btn_go->click();
        QCOMPARE(window.ui->btn_go->text(), kStopCaption);
        QCOMPARE(window.ui->edt_thread->text(), QStringLiteral("200"));
        QCOMPARE(window.pool.maxThreadCount(), 200);
        QVERIFY(window.ui->mm_log->toPlainText().contains(QString::fromUtf8("线程数最多 200")));
    }

    void inputsAreSavedWhenARunStarts()
    {
        zksoft window;
        window.ui->mm_ci->setPlainText(QStringLiteral("saved\nseeds"));
        window.ui->edt_cinum->setText(QStringLiteral("33"));
        window.ui->btn_go->click();
        // Read back while the window still lives: a crash now loses nothing.
        QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
        QCOMPARE(stored.value("mm_ci").toString(), QStringLiteral("saved\nseeds"));
        QCOMPARE(stored.value("edt_cinum").toString(), QStringLiteral("33"));
    }

    void unwritableSettingsAreReportedOnce()
    {
        const QString path = ZKG::instance()->settingsPath();
        QFile::remove(path);
        QVERIFY(QDir().mkpath(path)); // a folder where the file should be
        {
            zksoft window;
            window.ui->btn_go->click();
            window.ui->btn_go->click();
            window.ui->btn_go->click();
            const QString log = window.ui->mm_log->toPlainText();
            QCOMPARE(log.count(QString::fromUtf8("无法保存设置")), 1);
            QVERIFY(log.contains(path));
        }
        QVERIFY(QDir(path).removeRecursively());
    }

    // A saved proxy that cannot be used stops the run before it starts: no
    // direct connection in its place, and the log and a toast say why.
    void unusableSavedProxyRefusesToStart_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("reason");
        QTest::newRow("credentials") << QStringLiteral("http://user:secret@127.0.0.1:9")
                                     << QString::fromUtf8("用户名和密码");
        QTest::newRow("no port") << QStringLiteral("http://127.0.0.1") << QString::fromUtf8("端口");
    }

    void unusableSavedProxyRefusesToStart()
    {
        QFETCH(QString, url);
        QFETCH(QString, reason);
        SuggestServer server;
        QVERIFY(server.start());
        {
            QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
            server.writeHostSettings(stored);
            stored.setValue(kProxyModeKey, int(kProxyUrl));
            stored.setValue(kProxyUrlKey, url);
        }
        zksoft window;
        window.ui->btn_go->click();
        QCOMPARE(window.ui->btn_go->text(), kIdleCaption);
        QVERIFY(!window.isRunning());
        QVERIFY(!window.scheduleTimer->isActive());
        const QString log = window.ui->mm_log->toPlainText();
        QVERIFY2(log.contains(QString::fromUtf8("未开始采集")), qPrintable(log));
        QVERIFY2(log.contains(reason), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("secret")));
        bool toasted = false;
        for (const QString &text : toastTexts())
            toasted = toasted || (text.contains(QString::fromUtf8("未开始采集")) && text.contains(reason));
        QVERIFY(toasted);
        // Nothing went out, through the proxy or around it.
        QTest::qWait(300);
        QCOMPARE(server.requestLines().size(), 0);
    }

    // A run whose requests all failed ends its log with one plain line.
    void failedRunEndsWithASummary()
    {
        SuggestServer server;
        QVERIFY(server.start({QStringLiteral("--mode"), QStringLiteral("error")}));
        {
            QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
            server.writeHostSettings(stored);
        }
        zksoft window;
        for (int i = 2; i < window.engines.size(); ++i)
            window.engines.at(i).checkBox->setChecked(false);
        window.ui->mm_ci->setPlainText(QString::fromUtf8("甲\n乙"));
        window.ui->edt_shendu->setText(QStringLiteral("1"));
        window.ui->btn_go->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            window.ui->mm_log->toPlainText().contains(QString::fromUtf8("采集完毕")), 30000);
        const RunTotals totals = runTotals(window.health, window.engines.size());
        QVERIFY(totals.requests >= 2);
        QCOMPARE(totals.failures, totals.requests);
        QTRY_VERIFY(paneLines(window.ui->mm_log).last().endsWith(
            QString::fromUtf8("全部 %1 个请求都失败了，请检查网络或来源地址").arg(totals.requests)));
    }

    // A failing run that the user stops ends its log with the same line.
    void stoppedFailedRunEndsWithASummary()
    {
        SuggestServer server;
        QVERIFY(server.start());
        // Slow enough that the run is still on when the first failures are in.
        QVERIFY(server.control(QStringLiteral("mode=error&latency_ms=700")));
        {
            QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
            server.writeHostSettings(stored);
        }
        zksoft window;
        for (int i = 1; i < window.engines.size(); ++i)
            window.engines.at(i).checkBox->setChecked(false);
        window.ui->mm_ci->setPlainText(QString::fromUtf8("甲\n乙\n丙\n丁"));
        window.ui->edt_thread->setText(QStringLiteral("1"));
        window.ui->edt_shendu->setText(QStringLiteral("1"));
        window.ui->btn_go->click();
        QTRY_VERIFY_WITH_TIMEOUT(runTotals(window.health, window.engines.size()).failures >= 1,
                                 10000);
        QVERIFY(window.isRunning());
        window.ui->btn_go->click(); // stop
        QCOMPARE(window.ui->btn_go->text(), kIdleCaption);
        const QString last = paneLines(window.ui->mm_log).last();
        QVERIFY2(QRegularExpression(QString::fromUtf8("全部 [1-9]\\d* 个请求都失败了，请检查网络或来源地址$"))
                     .match(last)
                     .hasMatch(),
                 qPrintable(last));
    }

    // A source key typed into the file as the document shows it takes
    // effect; a misspelt one is named in the log, once.
    void handTypedSettingsFile()
    {
        SuggestServer server;
        QVERIFY(server.start());
        const QString path = ZKG::instance()->settingsPath();
        {
            QFile file(path);
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\n" + QString::fromUtf8("百度.host=%1\n百度.hots=x\n")
                                           .arg(server.baseUrl()).toUtf8());
        }
        zksoft window;
        QVERIFY2(window.engines.at(0).url.startsWith(server.baseUrl() + QLatin1Char('/')),
                 qPrintable(window.engines.at(0).url));
        QVERIFY(!window.engines.at(1).url.startsWith(server.baseUrl()));
        const QString log = window.ui->mm_log->toPlainText();
        QCOMPARE(log.count(QString::fromUtf8("不认识的键")), 1);
        QVERIFY2(log.contains(QString::fromUtf8("“百度.hots”")), qPrintable(log));
        QVERIFY(!log.contains(QString::fromUtf8("“百度.host”")));

        // The window's own keys, saved and read again, are all known.
        window.ui->btn_go->click();
        window.ui->btn_go->click();
        zksoft again;
        QStringList warnings;
        for (const QString &line : paneLines(again.ui->mm_log))
            if (line.contains(QString::fromUtf8("不认识的键")))
                warnings.append(line);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().count(QString::fromUtf8("“")) == 1, qPrintable(warnings.first()));
        QVERIFY(again.engines.at(0).url.startsWith(server.baseUrl() + QLatin1Char('/')));
    }

    // The history's own keys, as the user sets them, are known keys: no
    // warning names them, and the window keeps its history where they say.
    void historySettingsAreNotUnknown()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("runs.sqlite"));
        {
            QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
            stored.setValue(QStringLiteral("history.path"), db);
            stored.setValue(QStringLiteral("history.enabled"), QStringLiteral("true"));
        }
        zksoft window;
        QVERIFY(window.history);
        QCOMPARE(window.history->databasePath(), db);
        const QString log = window.ui->mm_log->toPlainText();
        QVERIFY2(!log.contains(QString::fromUtf8("不认识的键")), qPrintable(log));
    }

    // The connection limit has no field in the options dialog: a user sets
    // it in the file, and no warning calls it unknown.
    void hostConnectionsSettingIsKnown()
    {
        {
            QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
            stored.setValue(QStringLiteral("net.hostConnections"), QStringLiteral("6"));
        }
        zksoft window;
        const QString log = window.ui->mm_log->toPlainText();
        QVERIFY2(!log.contains(QStringLiteral("net.hostConnections")), qPrintable(log));
        QSettings(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7")
            .remove(QStringLiteral("net.hostConnections"));
    }

    void failingSourceIsMarkedThenPaused()
    {
        SuggestServer server;
        QVERIFY(server.start());
        // Slow enough that the once-a-second refresh sees every stage.
        QVERIFY(server.control(QStringLiteral("mode=error&latency_ms=700&fault_source=")
                               + QString::fromLatin1(QString::fromUtf8("百度").toUtf8().toPercentEncoding())));
        QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
        server.writeHostSettings(stored);

        zksoft window;
        // Two sources on one thread: their requests take turns, so 百度's
        // three failures come one by one.
        for (int i = 2; i < window.engines.size(); ++i)
            window.engines.at(i).checkBox->setChecked(false);
        window.ui->mm_ci->setPlainText(QString::fromUtf8("甲\n乙\n丙"));
        window.ui->edt_thread->setText(QStringLiteral("1"));
        window.ui->edt_shendu->setText(QStringLiteral("1"));
        window.ui->btn_go->click();

        const QCheckBox *baidu = window.engines.at(0).checkBox;
        const QCheckBox *sogou = window.engines.at(1).checkBox;
        QTRY_COMPARE_WITH_TIMEOUT(baidu->property("healthMark").toString(), QString::fromUtf8("失败"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(baidu->property("healthMark").toString(), QString::fromUtf8("已暂停"), 15000);
        QVERIFY2(baidu->toolTip().contains(QString::fromUtf8("HTTP 5xx")), qPrintable(baidu->toolTip()));
        QTRY_COMPARE_WITH_TIMEOUT(sogou->property("healthMark").toString(), QString::fromUtf8("正常"), 15000);
        QVERIFY(!baidu->icon().isNull());

        QTRY_VERIFY_WITH_TIMEOUT(window.ui->mm_log->toPlainText().contains(QString::fromUtf8("采集完毕")), 30000);
        const QString log = window.ui->mm_log->toPlainText();
        QVERIFY2(log.contains(QString::fromUtf8("百度 暂停：")), qPrintable(log));
        QVERIFY2(log.contains(QString::fromUtf8("百度：HTTP 5xx")), qPrintable(log));
        QVERIFY(!log.contains(QString::fromUtf8("搜狗：")));
        server.control("mode=normal&fault_source=&latency_ms=0");
    }

    void closingDuringAHostileRunIsQuick_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("hang") << QStringLiteral("hang");
        QTest::newRow("endless body") << QStringLiteral("endless");
    }

    void closingDuringAHostileRunIsQuick()
    {
        QFETCH(QString, mode);
        SuggestServer server;
        QVERIFY(server.start({QStringLiteral("--mode"), mode}));
        QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
        server.writeHostSettings(stored);

        auto window = std::make_unique<zksoft>();
        window->ui->edt_thread->setText(QStringLiteral("4"));
        window->show();
        window->ui->btn_go->click();
        // Every worker ends up blocked on a server that never answers, or
        // busy with replies that never end.
        if (mode == QLatin1String("hang"))
            QTRY_VERIFY_WITH_TIMEOUT(window->pool.activeThreadCount() == 4, 10000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(server.requestLines().size() >= 4, 10000);

        QElapsedTimer clock;
        clock.start();
        window->ui->btn_close->click();
        window.reset();
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
