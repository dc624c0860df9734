/*
 * Exercises the ZKG hub: text encoding, time formatting, logging, its signals and the functions it
 * offers to Lua. Cases that need the object share the one from ZKG::instance(), so Lua globals and
 * the mainWindow pointer carry over from slot to slot, and a case that sets mainWindow puts it
 * back to null. main first uses the hub with no application object and stores the outcome in a
 * flag, then creates QApplication and runs the slots, the first of which reads that flag.
 */
#include "zkg.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <thread>

// Checked before QApplication exists: the hub and its interpreter must not
// need the application object, since modules reach them during static
// initialisation.
static bool hubReadyWithoutApplication = false;

// Qt Test runs the private slots in the order they are declared, and calls a slot x once for each
// row of x_data.
class HubTest : public QObject
{
    Q_OBJECT

private slots:
    void hubNeedsNoApplication()
    {
        QVERIFY(hubReadyWithoutApplication);
        QCOMPARE(ZKG::instance(), ZKG::instance());
    }

    void stopCaptionIsTheRunCaption()
    {
        QCOMPARE(ZKG::instance()->stopCaption(), QString::fromUtf8("停止"));
        QCOMPARE(ZKG::instance()->texts.value("tz"), QByteArray("停止"));
    }

    // Fixed outputs pin the encoding. Input is cut into pieces of five bytes that give seven
    // characters each, and a shorter last piece gives fewer: "58同城" is 8 bytes in UTF-8, so 7
    // characters for the first five and 5 for the other three, 12 in all.
    void encodeText_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("five bytes") << QByteArray("hello") << QByteArray("7TqlfhZ");
        QTest::newRow("leading zero digit") << QByteArray("\x01\x02\x03\x04\x05", 5)
                                            << QByteArray("jqTfBsN");
        QTest::newRow("largest piece") << QByteArray(5, '\xff') << QByteArray("jmaiJOv");
        QTest::newRow("six bytes") << QByteArray("hello!") << QByteArray("7TqlfhZx");
        // The explicit length keeps the trailing zero byte, which the constructor would otherwise
        // take as the end of the string. That byte still adds "48", so "hello" with and without it
        // encode differently.
        QTest::newRow("zero last piece") << QByteArray("hello\0", 6) << QByteArray("7TqlfhZ48");
        QTest::newRow("chinese name") << QByteArray("百度") << QByteArray("hvMeC942G");
        QTest::newRow("mixed name") << QByteArray("58同城") << QByteArray("41vRgh6118Pc");
    }

    void encodeText()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        const QByteArray encoded = ZKG::encodeText(input, false);
        QCOMPARE(encoded, expected);
        QCOMPARE(ZKG::encodeText(input, false), encoded);
        // isLetterOrNumber also accepts letters outside ASCII, hence the second condition.
        for (char c : encoded)
            QVERIFY2(QChar(c).isLetterOrNumber() && uchar(c) < 128, encoded.constData());
    }

    // Five bytes have 2^40 values, about 1.1e12. Six characters out of 62 letters and digits reach
    // only 5.7e10, seven reach 3.5e12. So 50 bytes make ten pieces and 70 characters, and a single
    // byte left over takes one or two.
    void encodeTextLengths()
    {
        QCOMPARE(ZKG::encodeText("abcde", false).size(), 7);
        const int six = ZKG::encodeText("abcdef", false).size();
        QVERIFY(six == 8 || six == 9);
        QCOMPARE(ZKG::encodeText(QByteArray(50, 'x'), false).size(), 70);
    }

    void encodeTextCompressed()
    {
        const QByteArray input(200, 'a');
        const QByteArray compressed = ZKG::encodeText(input, true);
        QVERIFY(!compressed.isEmpty());
        // Uncompressed, 200 bytes are 40 pieces of seven characters, 280 in all.
        QVERIFY(compressed.size() < ZKG::encodeText(input, false).size());
        QCOMPARE(ZKG::encodeText(input, true), compressed);
    }

    // Values up to and including 10000000000 count as seconds, larger ones as milliseconds.
    void formatTime_data()
    {
        QTest::addColumn<qint64>("t");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("seconds at the border")
            << qint64(10000000000LL) << QDateTime::fromSecsSinceEpoch(10000000000LL);
        QTest::newRow("milliseconds past it")
            << qint64(10000000001LL) << QDateTime::fromMSecsSinceEpoch(10000000001LL);
        QTest::newRow("small seconds") << qint64(86400) << QDateTime::fromSecsSinceEpoch(86400);
    }

    void formatTime()
    {
        QFETCH(qint64, t);
        QFETCH(QDateTime, expected);
        const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
        QCOMPARE(ZKG::formatTime(format, t), expected.toString(format));
    }

    // 10000000000 seconds falls in November 2286, while 10000000001 milliseconds is about 115.7
    // days, late April 1970. Neither is near the end of a month, so the local time zone cannot
    // change the result.
    void formatTimeYears()
    {
        QCOMPARE(ZKG::formatTime(QStringLiteral("yyyy"), 10000000000LL), QStringLiteral("2286"));
        QCOMPARE(ZKG::formatTime(QStringLiteral("yyyy-MM"), 10000000001LL).left(7),
                 QDateTime::fromMSecsSinceEpoch(10000000001LL).toString("yyyy-MM"));
        QVERIFY(ZKG::formatTime(QStringLiteral("yyyy-MM"), 10000000001LL).startsWith("1970-04"));
    }

    void formatTimeNow_data()
    {
        QTest::addColumn<qint64>("t");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("negative") << qint64(-5);
    }

    // Zero and negative times give the current time. The text drops fractions of a second and the
    // clock moves on before the comparison, so two seconds of difference are allowed.
    void formatTimeNow()
    {
        QFETCH(qint64, t);
        const QString format = QStringLiteral("yyyy-MM-dd hh:mm:ss");
        const QDateTime shown = QDateTime::fromString(ZKG::formatTime(format, t), format);
        QVERIFY(shown.isValid());
        QVERIFY(qAbs(shown.secsTo(QDateTime::currentDateTime())) <= 2);
    }

    void logJoinsItsArguments()
    {
        QSignalSpy spy(ZKG::instance(), &ZKG::s_log);
        ZKG::log(QStringLiteral("共"), 12, QStringLiteral("个"));
        // A call without arguments still emits s_log, with an empty string, which is why three
        // signals are counted.
        ZKG::log();
        ZKG::log(true, 2.5);
        QCOMPARE(spy.count(), 3);
        QCOMPARE(spy.at(0).at(0).toString(), QString::fromUtf8("共12个"));
        QCOMPARE(spy.at(1).at(0).toString(), QString());
        QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral("true2.5"));
    }

    void cssIsAppendedEachTime()
    {
        ZKG *hub = ZKG::instance();
        emit hub->s_css(QStringLiteral("QLabel{color:red;}")); // no window yet: ignored
        QWidget window;
        window.setStyleSheet(QStringLiteral("QWidget{}"));
        hub->mainWindow = &window;
        emit hub->s_css(QStringLiteral("QLabel{color:red;}"));
        emit hub->s_css(QStringLiteral("QLabel{color:red;}"));
        // The hub outlives this stack window, so the pointer is cleared before the comparison,
        // which leaves the slot at once if it fails.
        hub->mainWindow = nullptr;
        QCOMPARE(window.styleSheet(),
                 QStringLiteral("QWidget{}QLabel{color:red;}QLabel{color:red;}"));
    }

    // The receiver lives in the test's thread, so the worker's emission is queued for that
    // thread's event loop. After join the emission is over but the lambda has not run;
    // QTRY_COMPARE processes events until the text arrives.
    void jiluFromAnotherThreadArrivesOnTheGuiThread()
    {
        QObject receiver;
        QThread *seenOn = nullptr;
        QString seen;
        connect(ZKG::instance(), &ZKG::s_jilu, &receiver, [&](const QString &msg) {
            seenOn = QThread::currentThread();
            seen = msg;
        });
        std::thread worker([] { emit ZKG::instance()->s_jilu(QStringLiteral("词")); });
        worker.join();
        QVERIFY(seen.isEmpty()); // queued: the emitting thread did not wait for it
        QTRY_COMPARE(seen, QStringLiteral("词"));
        QCOMPARE(seenOn, QThread::currentThread());
    }

    // Scripts share one Lua state: the global set through the signal is read by a function defined
    // in a later chunk. No event loop runs in between, so the signal must be handled
    // synchronously.
    void luaExecuteRunsScripts()
    {
        ZKG *hub = ZKG::instance();
        emit hub->s_luaExecute(QStringLiteral("hubProbe = 'ok'"));
        QCOMPARE(hub->callScriptFunction(QStringLiteral("tostring"), {QStringLiteral("x")}),
                 QVariant(QStringLiteral("x")));
        QVERIFY(hub->runScript(QStringLiteral("function probe() return hubProbe end")));
        QCOMPARE(hub->callScriptFunction(QStringLiteral("probe"), {}).toString(),
                 QStringLiteral("ok"));
    }

    void cppCloseClosesTheRegisteredWindow()
    {
        ZKG *hub = ZKG::instance();
        QVERIFY(hub->runScript(QStringLiteral("cppClose()"))); // nothing registered: no-op
        QWidget window;
        window.show();
        hub->mainWindow = &window;
        QVERIFY(hub->runScript(QStringLiteral("cppClose()")));
        hub->mainWindow = nullptr;
        QVERIFY(!window.isVisible());
    }

    // Labels are collected after the script has returned, so the alert must not block and its
    // label must still exist. The list has to match exactly, so a label in any other open window
    // would also fail this case.
    void cppAlertShowsItsLastArgument()
    {
        QVERIFY(ZKG::instance()->runScript(QStringLiteral("cppAlert('first', 'second')")));
        QStringList shown;
        for (QWidget *top : QApplication::topLevelWidgets())
            for (QLabel *label : top->findChildren<QLabel *>())
                shown << label->text();
        QCOMPARE(shown, QStringList{QStringLiteral("second")});
    }

    void builtinExportFunctions()
    {
        ZKG *hub = ZKG::instance();
        QCOMPARE(hub->callScriptFunction(QStringLiteral("pinjie"),
                                         {QStringLiteral("/tmp/"), QStringLiteral("a.txt")})
                     .toString(),
                 QStringLiteral("/tmp/a.txt"));
        QCOMPARE(hub->callScriptFunction(QStringLiteral("hhf"), {}).toByteArray(),
                 QByteArray("\n"));
    }
};

// QTEST_MAIN would create the application before the flag could be computed. The slots use
// widgets, so qExec has to come after the QApplication line.
int main(int argc, char **argv)
{
    hubReadyWithoutApplication = QCoreApplication::instance() == nullptr
                                 && ZKG::instance()->luaState != nullptr
                                 && ZKG::instance()->stopCaption() == QString::fromUtf8("停止");
    QApplication app(argc, argv);
    HubTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hub.moc"
