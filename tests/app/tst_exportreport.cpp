// What the window says after an export: a cell that lost text is reported
// with how many, in the log pane as in the toast.
#include "zkg.h"
#include "zksoft.h"
#include "ui_zksoft.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

// Checks that the export's log line reports a cell that lost text, and stays silent when nothing
// was lost. Each data row fills the store of a real window directly, clicks the workbook export
// and reads the log pane. The script function pinjie is redirected to a temporary folder first, so
// the export lands there.
class ExportReportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ZKG::instance()->productNumber = 7;
        QSettings(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7").clear();
    }

    void cutCellsAreCounted_data()
    {
        QTest::addColumn<int>("words");
        QTest::addColumn<QString>("expected");
        // 26 characters a word with its comma: 1,300 words pass the cell limit.
        QTest::newRow("fits") << 100 << QString();
        QTest::newRow("one cell cut") << 2000 << QString::fromUtf8("1 个单元格");
    }

    void cutCellsAreCounted()
    {
        QFETCH(int, words);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(ZKG::instance()->runScript(
            QStringLiteral("function pinjie(d, f) return '%1/' .. f end").arg(dir.path())));

        zksoft window;
        window.ui->edt_cinum->setText(QString::number(words));
        {
            std::lock_guard<std::mutex> lock(window.store.wordLock);
            window.store.reset({QStringLiteral("seed")});
            for (int i = 0; i < words; ++i) {
                tWord record{2, QStringLiteral("seed"), QStringLiteral("seed"), false};
                // The key is "seed" and 21 digits, 25 characters, so 2,000 words come to about
                // 52,000 characters with their commas, while 100 words need 2,600.
                window.store.insertFound(QStringLiteral("seed%1").arg(i, 21, 10, QLatin1Char('0')),
                                         record);
            }
        }
        window.ui->btn_saveXls->click();
        const QString log = window.ui->mm_log->toPlainText();
        QVERIFY2(log.contains(QString::fromUtf8("导出表格：")), qPrintable(log));
        if (expected.isEmpty())
            QVERIFY2(!log.contains(QString::fromUtf8("单元格")), qPrintable(log));
        else
            QVERIFY2(log.contains(expected), qPrintable(log));
        // The temporary folder goes when this function returns, so pinjie is put back to plain
        // joining and no longer names it.
        QVERIFY(ZKG::instance()->runScript(QStringLiteral("function pinjie(d, f) return d .. f end")));
    }
};

QTEST_MAIN(ExportReportTest)
#include "tst_exportreport.moc"
