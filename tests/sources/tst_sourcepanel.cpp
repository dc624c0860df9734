/*
 * Checks the panel that gives every engine a check box, below placeholders that the form already
 * holds. makePanel builds the form's grid, makeEngines gives the engine list, and buildSourcePanel
 * adds the boxes, names them through the encoder it is given, asks the settings reader for each
 * name and stores the box pointer in the engine. The boxes are children of the panel, so those
 * pointers hold only while the panel lives.
 */
#include "debugcapture.h"
#include "enginetable.h"
#include "sourcepanel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QMap>
#include <QWidget>
#include <QtTest>

namespace {

// Stands in for the hub's text encoding: deterministic, ASCII only and
// different for different names.
QByteArray hexName(const QByteArray &utf8)
{
    // Plain hex of the UTF-8 bytes behind an n: 58 becomes n3538.
    return "n" + utf8.toHex();
}

// The form's panel: a grid with eight hidden placeholders in rows 0 and 1.
QWidget *makePanel()
{
    auto *panel = new QWidget;
    auto *grid = new QGridLayout(panel);
    for (int i = 0; i < 8; ++i) {
        auto *placeholder = new QCheckBox(QStringLiteral("CheckBox"), panel);
        placeholder->setObjectName(QStringLiteral("checkBox_%1").arg(i + 2));
        grid->addWidget(placeholder, i / 4, i % 4);
        placeholder->hide();
    }
    return panel;
}

} // namespace

class TestSourcePanel : public QObject
{
    Q_OBJECT

private slots:
    void boxesFollowThePlaceholders_data();
    void boxesFollowThePlaceholders();
    void boxesAreNamedAndLinked();
    void storedChoiceIsApplied_data();
    void storedChoiceIsApplied();
    void traceLineNamesEveryBox();
};

void TestSourcePanel::boxesFollowThePlaceholders_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    // A box's row is 2 + index / 4 and its column is index % 4: index 26 gives row 2 + 6 = 8 and
    // column 2.
    QTest::newRow("first") << 0 << 2 << 0;
    QTest::newRow("fourth") << 3 << 2 << 3;
    QTest::newRow("fifth wraps") << 4 << 3 << 0;
    QTest::newRow("27th") << 26 << 8 << 2;
}

void TestSourcePanel::boxesFollowThePlaceholders()
{
    QFETCH(int, index);
    QFETCH(int, row);
    QFETCH(int, column);

    QScopedPointer<QWidget> panel(makePanel());
    QList<tEngine> engines = makeEngines({});
    // An invalid QVariant for each key means nothing is stored, so the boxes take their default.
    buildSourcePanel(engines, panel.data(), hexName, [](const QString &) { return QVariant(); });

    auto *grid = qobject_cast<QGridLayout *>(panel->layout());
    // getItemPosition leaves these untouched when the box is not in the grid; -1 then fails the
    // comparison.
    int r = -1, c = -1, rs = 0, cs = 0;
    grid->getItemPosition(grid->indexOf(engines[index].checkBox), &r, &c, &rs, &cs);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    // Two placeholder rows plus seven for 27 boxes, the last of them holding three.
    QCOMPARE(grid->rowCount(), 9);
    QCOMPARE(grid->columnCount(), 4);
}

void TestSourcePanel::boxesAreNamedAndLinked()
{
    QScopedPointer<QWidget> panel(makePanel());
    QList<tEngine> engines = makeEngines({});
    buildSourcePanel(engines, panel.data(), hexName, [](const QString &) { return QVariant(); });

    QSet<QString> names;
    for (const tEngine &engine : engines) {
        QCheckBox *box = engine.checkBox;
        QVERIFY(box);
        QCOMPARE(box->parentWidget(), panel.data());
        QCOMPARE(box->text(), engine.name);
        QCOMPARE(box->objectName(), QString::fromUtf8(hexName(engine.name.toUtf8())));
        QVERIFY(box->isChecked());
        names.insert(box->objectName());
    }
    // A set drops duplicates, so 27 names prove that no two boxes share one.
    QCOMPARE(names.size(), 27);
    // The eight placeholders stay in the panel; the boxes are added, not swapped in.
    QCOMPARE(panel->findChildren<QCheckBox *>().size(), 8 + 27);
}

void TestSourcePanel::storedChoiceIsApplied_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("checked");
    QTest::newRow("missing") << QVariant() << true;
    QTest::newRow("empty text") << QVariant(QString()) << true;
    // The word false in these three spellings, 0 and a real false clear the box. The match is on
    // the text, not on a number: 00 leaves it checked.
    QTest::newRow("false") << QVariant(QStringLiteral("false")) << false;
    QTest::newRow("FALSE") << QVariant(QStringLiteral("FALSE")) << false;
    QTest::newRow("False") << QVariant(QStringLiteral("False")) << false;
    QTest::newRow("0") << QVariant(QStringLiteral("0")) << false;
    QTest::newRow("bool false") << QVariant(false) << false;
    QTest::newRow("true") << QVariant(QStringLiteral("true")) << true;
    QTest::newRow("other text") << QVariant(QStringLiteral("no")) << true;
    QTest::newRow("00") << QVariant(QStringLiteral("00")) << true;
}

void TestSourcePanel::storedChoiceIsApplied()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, checked);

    QScopedPointer<QWidget> panel(makePanel());
    QList<tEngine> engines = makeEngines({});
    const QString taobaoKey = QString::fromUtf8(hexName(QStringLiteral("淘宝").toUtf8()));
    QStringList asked;
    // The reader is asked by object name, not by the engine's own name. Only one key has a stored
    // value.
    buildSourcePanel(engines, panel.data(), hexName, [&](const QString &key) {
        asked.append(key);
        return key == taobaoKey ? stored : QVariant();
    });

    QCOMPARE(engines[7].checkBox->isChecked(), checked);
    // The neighbours stay checked: a stored choice reaches its own box alone.
    QVERIFY(engines[6].checkBox->isChecked());
    QVERIFY(engines[8].checkBox->isChecked());
    QCOMPARE(asked.size(), 27);
    QCOMPARE(asked[7], taobaoKey);
    QCOMPARE(storedChoice(stored, true), checked);
}

void TestSourcePanel::traceLineNamesEveryBox()
{
    QScopedPointer<QWidget> panel(makePanel());
    QList<tEngine> engines = makeEngines({});
    QStringList lines;
    {
        DebugCapture capture;
        buildSourcePanel(engines, panel.data(), hexName, [](const QString &) { return QVariant(); });
        lines = capture.lines();
    }

    QCOMPARE(lines.size(), 27);
    // qDebug puts quotes around a QString, hence the escaped ones here.
    QCOMPARE(lines[0],
             QStringLiteral("\"百度\" setObjectName \"%1\"").arg(QString::fromUtf8(hexName("百度"))));
    QCOMPARE(lines[26],
             QStringLiteral("\"58同城\" setObjectName \"%1\"").arg(QString::fromUtf8(hexName("58同城"))));
}

QTEST_MAIN(TestSourcePanel)
#include "tst_sourcepanel.moc"
