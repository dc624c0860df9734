// A run started right after a stop, through the window: what the new run
// asks depends on the fields as they are when it starts, even where the
// last run's late tasks end before its first tick.
#include "suggestserver.h"
#include "zkg.h"
#include "zksoft.h"
#include "ui_zksoft.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <functional>

namespace {

QString encoded(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

// Waits without serving the event loop, so that nothing queued for the
// window (a top-up, a tick) runs meanwhile.
bool waitWithoutEvents(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

} // namespace

class WindowRestartTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ZKG::instance()->productNumber = 7;
        QSettings(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7").clear();
    }

    void quotaSetBeforeARestartHoldsFromItsStart()
    {
        SuggestServer server;
        QVERIFY(server.start());
        QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
        server.writeHostSettings(stored);

        zksoft window;
        for (int i = 1; i < window.engines.size(); ++i)
            window.engines.at(i).checkBox->setChecked(false); // 百度 only
        QVERIFY(server.control(QStringLiteral("mode=hold&fault_source=") + encoded(window.engines.at(0).name)));
        window.ui->mm_ci->setPlainText(QStringLiteral("a\nb\nc"));
        window.ui->edt_thread->setText(QStringLiteral("2"));
        window.ui->edt_cinum->setText(QStringLiteral("100"));
        window.ui->edt_shendu->setText(QStringLiteral("1"));
        window.ui->btn_go->click();
        // The server holds the first run's requests.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestLines().size(), 2, 10000);

        window.ui->btn_go->click(); // stop
        window.ui->edt_cinum->setText(QStringLiteral("0"));
        window.ui->mm_ci->setPlainText(QStringLiteral("x\ny\nz"));
        window.ui->btn_go->click(); // start: a quota of 0 asks nothing

        // The held requests end now, long before the new run's first tick;
        // the top-up they queue runs first once events are served.
        QVERIFY(server.control(QStringLiteral("mode=normal&fault_source=")));
        QVERIFY(waitWithoutEvents([&window] { return window.pool.activeThreadCount() == 0; }, 10000));

        QTRY_VERIFY_WITH_TIMEOUT(window.ui->mm_log->toPlainText().contains(QString::fromUtf8("采集完毕")),
                                 20000);
        const QString asked = server.requestLines().join(QLatin1Char('\n'));
        for (const QString &seed : {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")})
            QVERIFY2(!asked.contains(QStringLiteral("wd=") + seed), qPrintable(asked));
    }
};

QTEST_MAIN(WindowRestartTest)
#include "tst_windowrestart.moc"
