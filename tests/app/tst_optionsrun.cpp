// Options set in the dialog as a user would: they survive a restart of the
// window and change the next run.
#include "optionsdialog.h"
#include "suggestserver.h"
#include "zkg.h"
#include "zksoft.h"
#include "ui_zksoft.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Runs `edit` on the options dialog once it is up, then presses one of its
// buttons; the dialog is modal, so this has to be queued before the click.
void whenDialogOpens(const std::function<void(OptionsDialog *)> &edit,
                     QDialogButtonBox::StandardButton press)
{
    // The zero timer fires in the first event loop to run, which is the dialog's own, and copies
    // both arguments because this function has returned by then.
    QTimer::singleShot(0, [edit, press] {
        auto *dialog = qobject_cast<OptionsDialog *>(QApplication::activeModalWidget());
        // A failed check leaves only this lambda; the test function itself carries on.
        QVERIFY(dialog);
        edit(dialog);
        // The press ends the modal loop; until then the click that opened the dialog does not
        // return.
        dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(press)->click();
    });
}

QString encoded(const QString &text)
{
    // UTF-8 comes first, so 价 becomes %E4%BB%B7 while a plain x stays x.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

} // namespace

class OptionsRunTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ZKG::instance()->productNumber = 7;
        // Leftovers from an earlier run would otherwise feed the first window.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7").clear();
    }

    void optionsSurviveARestartAndChangeTheNextRun()
    {
        SuggestServer server;
        QVERIFY(server.start());
        {
            // The inner scope destroys this object, which writes its values out before a window is
            // built.
            QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7");
            server.writeHostSettings(stored);
        }

        {
            // Destroyed at the end of the scope, so the second window can take its options only
            // from what was stored.
            zksoft first;
            whenDialogOpens([](OptionsDialog *dialog) {
                dialog->findChild<QCheckBox *>(QStringLiteral("chk_modifiers"))->setChecked(true);
                // The star marks where the seed goes: with seed x the two lines give x价格 and 哪里买x.
                dialog->findChild<QPlainTextEdit *>(QStringLiteral("mm_modifiers"))
                    ->setPlainText(QString::fromUtf8("*价格\n哪里买*"));
                dialog->findChild<QPlainTextEdit *>(QStringLiteral("mm_exclude"))
                    ->setPlainText(QStringLiteral("XB"));
                dialog->findChild<QCheckBox *>(QStringLiteral("chk_latinSpaces"))->setChecked(false);
                dialog->findChild<QSpinBox *>(QStringLiteral("spn_maxLength"))->setValue(30);
            }, QDialogButtonBox::Ok);
            // Returns after the queued lambda has pressed OK, so the log can be read at once.
            first.ui->btn_options->click();
            QVERIFY(first.ui->mm_log->toPlainText().contains(QString::fromUtf8("选项已保存")));
        }

        // A new window (as after a restart) shows what was saved.
        zksoft window;
        // Stays false if the dialog never appears or one value differs, and is checked after the
        // click, where a failure does end the test.
        bool shown = false;
        whenDialogOpens([&shown](OptionsDialog *dialog) {
            shown = dialog->findChild<QCheckBox *>(QStringLiteral("chk_modifiers"))->isChecked()
                    && dialog->findChild<QPlainTextEdit *>(QStringLiteral("mm_modifiers"))->toPlainText()
                           == QString::fromUtf8("*价格\n哪里买*")
                    && dialog->findChild<QPlainTextEdit *>(QStringLiteral("mm_exclude"))->toPlainText()
                           == QStringLiteral("XB")
                    && !dialog->findChild<QCheckBox *>(QStringLiteral("chk_latinSpaces"))->isChecked()
                    && dialog->findChild<QSpinBox *>(QStringLiteral("spn_maxLength"))->value() == 30;
        }, QDialogButtonBox::Cancel);
        window.ui->btn_options->click();
        QVERIFY(shown);

        // The next run asks the expanded queries and drops the excluded word.
        for (int i = 1; i < window.engines.size(); ++i)
            window.engines.at(i).checkBox->setChecked(false); // 百度 only
        window.ui->mm_ci->setPlainText(QStringLiteral("x"));
        window.ui->edt_shendu->setText(QStringLiteral("1"));
        window.ui->edt_cinum->setText(QStringLiteral("100"));
        window.ui->btn_go->click();
        // The run goes on after the click returns; this wait keeps the event loop turning until
        // the log reports the end.
        QTRY_VERIFY_WITH_TIMEOUT(window.ui->mm_log->toPlainText().contains(QString::fromUtf8("采集完毕")),
                                 20000);

        const QStringList lines = server.requestLines();
        // One source at depth 1: the seed x itself plus its two expanded forms.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.join('\n').contains(QStringLiteral("wd=") + encoded(QString::fromUtf8("x价格"))));
        QVERIFY(lines.join('\n').contains(QStringLiteral("wd=") + encoded(QString::fromUtf8("哪里买x"))));
        // Declared after the window, so the lock is released before the store it belongs to is
        // destroyed.
        std::lock_guard<std::mutex> lock(window.store.wordLock);
        QVERIFY(window.store.words.contains(QStringLiteral("xa")));
        // The exclusion was typed as XB, so this also checks that case is ignored.
        QVERIFY(!window.store.words.contains(QStringLiteral("xb")));
        QVERIFY(window.store.words.contains(QString::fromUtf8("x价格a")));
        // The root is the typed seed, not the expanded query x价格 that brought the word.
        QCOMPARE(window.store.words.value(QString::fromUtf8("x价格a")).root, QStringLiteral("x"));
        QVERIFY(window.ui->mm_log->toPlainText().contains(QString::fromUtf8("排除词过滤掉")));
    }
};

QTEST_MAIN(OptionsRunTest)
#include "tst_optionsrun.moc"
