/*
 * Builds the form on a bare widget with setupUi, then reads widgets, layouts, texts, the style
 * sheet and resource images back and compares them with fixed expectations. Qt Test runs init
 * before and cleanup after each test function and each data row, so the two share the window and
 * ui members but no test sees changes made by another. Functions ending in _data fill a table of
 * rows, and the function of the same name without the suffix fetches one row at a time. Widgets
 * are looked up either by object name from the window or through the ui pointers, so both routes
 * into the form are exercised.
 */
#include "ui_zksoft.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QIcon>
#include <QImage>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <memory>

// Needed before QMargins can be a test data column: addColumn and QFETCH look the type up in Qt's
// meta-type system.
Q_DECLARE_METATYPE(QMargins)

// Builds the main window's form on a plain widget and checks what the rest of
// the program relies on: names, nesting, layouts, texts and resources.
class TestMainForm : public QObject
{
    Q_OBJECT

private slots:
    // The icons are compiled into the app library, whose resources a
    // static link does not register by itself.
    void initTestCase() { Q_INIT_RESOURCE(resources); }

    // Runs before each data row as well as before each plain test, so a table of many rows builds
    // the form that many times.
    void init();
    void cleanup();

    void windowLevelSettings();
    // Qt Test pairs this with widgetTree by name alone. If one of the two is renamed without the
    // other, the rows no longer reach the test and its QFETCH calls fail.
    void widgetTree_data();
    void widgetTree();
    void layouts_data();
    void layouts();
    void placeholderCheckBoxesFillTwoRows();
    void texts_data();
    void texts();
    void paneAndFieldSettings();
    void noticePanel();
    void styleSheetRulesInOrder();
    void titleBarIcons_data();
    void titleBarIcons();

private:
    // Owns the whole widget tree: setupUi creates the widgets as descendants of this window, and
    // they are deleted with it.
    std::unique_ptr<QWidget> window;
    // Holds plain pointers into the tree owned by window and deletes none of the widgets itself.
    // It is declared after window, so it is also destroyed first when the test object goes away.
    std::unique_ptr<Ui::zksoftClass> ui;
};

void TestMainForm::init()
{
    window = std::make_unique<QWidget>();
    ui = std::make_unique<Ui::zksoftClass>();
    // The form is built on a plain QWidget, so the tests see what the form itself sets up, with no
    // code of a window class involved.
    ui->setupUi(window.get());
}

void TestMainForm::cleanup()
{
    // Dropped before the window, so that there is no moment at which ui holds pointers to deleted
    // widgets.
    ui.reset();
    window.reset();
}

void TestMainForm::windowLevelSettings()
{
    QCOMPARE(window->objectName(), QStringLiteral("zksoftClass"));
    QCOMPARE(window->size(), QSize(937, 545));
    QCOMPARE(window->windowTitle(), QStringLiteral("zksoft"));
    QVERIFY(!window->windowIcon().isNull());
    // value(0) gives an invalid QSize when the list is empty, so an icon without any pixmap shows
    // up as a failed comparison instead of an out-of-range access.
    QCOMPARE(window->windowIcon().availableSizes().value(0), QSize(128, 128));
    QCOMPARE(ui->btn_headico->icon().availableSizes().value(0), QSize(128, 128));

    // A form built on a named widget keeps that name.
    QWidget named;
    // The name must be set before setupUi, which gives the widget the form's own name only when it
    // has none yet.
    named.setObjectName(QStringLiteral("kept"));
    Ui::zksoftClass other;
    other.setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("kept"));
}

void TestMainForm::widgetTree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");

    // Each row is object name, exact class, parent's object name. The rows are independent of each
    // other, so their order does not matter to the test.
    const QList<QStringList> tree = {
        {"wg_main", "QWidget", "zksoftClass"},
        {"wg_head", "QWidget", "wg_main"},
        {"wg_top", "QWidget", "wg_head"},
        {"btn_headico", "QPushButton", "wg_top"},
        {"lbl_title", "QLabel", "wg_top"},
        {"btn_version", "QPushButton", "wg_top"},
        {"btn_min", "QPushButton", "wg_top"},
        {"btn_max", "QPushButton", "wg_top"},
        {"btn_close", "QPushButton", "wg_top"},
        {"wg_body", "QWidget", "wg_main"},
        {"tb_topmsg", "NetworkTextBrowser", "wg_body"},
        {"wg_config", "QWidget", "wg_body"},
        {"btn_go", "QPushButton", "wg_config"},
        {"frame_6", "QFrame", "wg_config"},
        {"lbl_thnum_3", "QLabel", "frame_6"},
        {"edt_cinum", "QLineEdit", "frame_6"},
        {"frame", "QFrame", "wg_config"},
        {"lbl_thnum", "QLabel", "frame"},
        {"edt_thread", "QLineEdit", "frame"},
        {"frame_5", "QFrame", "wg_config"},
        {"lbl_thnum_2", "QLabel", "frame_5"},
        {"edt_shendu", "QLineEdit", "frame_5"},
        {"chk_yuan", "QCheckBox", "wg_config"},
        {"btn_saveXls", "QPushButton", "wg_config"},
        {"btn_save", "QPushButton", "wg_config"},
        {"btn_results", "QPushButton", "wg_config"},
        {"btn_history", "QPushButton", "wg_config"},
        {"wg_content", "QWidget", "wg_body"},
        {"wg_ci", "QWidget", "wg_content"},
        {"frame_2", "QFrame", "wg_ci"},
        {"label", "QLabel", "frame_2"},
        {"mm_ci", "QPlainTextEdit", "wg_ci"},
        {"wg_right", "QWidget", "wg_content"},
        {"widget_5", "QWidget", "wg_right"},
        {"frame_3", "QFrame", "widget_5"},
        {"label_4", "QLabel", "frame_3"},
        {"wg_yuan", "QWidget", "widget_5"},
        {"widget_3", "QWidget", "wg_right"},
        {"frame_4", "QFrame", "widget_3"},
        {"label_2", "QLabel", "frame_4"},
        {"lbl_notice", "QLabel", "frame_4"},
        {"wg_mmlog", "QWidget", "widget_3"},
        {"mm_log", "QTextEdit", "wg_mmlog"},
        {"mm_jilu", "QTextEdit", "wg_mmlog"},
        {"pb1", "QProgressBar", "wg_body"},
        {"wg_foot", "QWidget", "wg_main"},
        {"lbl_state", "QLabel", "wg_foot"},
        {"lbl_pace", "QLabel", "wg_foot"},
        {"tb_ad", "NetworkTextBrowser", "wg_foot"},
    };
    // The object name doubles as the row's tag, so a failure report names the widget concerned.
    for (const QStringList &row : tree)
        QTest::newRow(qPrintable(row[0])) << row[0] << row[1] << row[2];
}

void TestMainForm::widgetTree()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);

    // The search goes through all levels below the window, so a count of 1 proves both that the
    // name exists and that it is not used twice. QCOMPARE leaves the function on a mismatch, so
    // first() is not reached with an empty list.
    const QList<QWidget *> found = window->findChildren<QWidget *>(name);
    QCOMPARE(found.size(), 1);
    QWidget *w = found.first();
    // Compares the runtime class, not just compatibility: a plain QTextBrowser in place of a
    // NetworkTextBrowser fails here even though it would display text as well.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    QVERIFY(w->parentWidget());
    QCOMPARE(w->parentWidget()->objectName(), parentName);
    // Every widget is placed by its parent's layout, not left floating.
    QVERIFY(w->parentWidget()->layout());
    // indexOf looks at the layout's direct items and returns -1 for a widget it does not manage.
    QVERIFY(w->parentWidget()->layout()->indexOf(w) >= 0);
}

void TestMainForm::layouts_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("layoutName");
    QTest::addColumn<QString>("className");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<QMargins>("margins");
    // Expected items in layout order. Spacers have no object name in the table, so the bar marks
    // where one must sit.
    QTest::addColumn<QStringList>("items"); // widget names; "|" for a spacer

    // The layout name is used twice, as the row's tag and as an expected value, so it should stay
    // unique in the table.
    auto row = [](const char *owner, const char *name, const char *cls, int spacing,
                  QMargins margins, QStringList items) {
        QTest::newRow(name) << QString::fromLatin1(owner) << QString::fromLatin1(name)
                            << QString::fromLatin1(cls) << spacing << margins << items;
    };
    const QMargins zero(0, 0, 0, 0);
    const QMargins five(5, 5, 5, 5);
    row("zksoftClass", "verticalLayout_7", "QVBoxLayout", 6, zero, {"wg_main"});
    row("wg_main", "verticalLayout", "QVBoxLayout", 0, QMargins(6, 0, 6, 0),
        {"wg_head", "wg_body", "wg_foot"});
    row("wg_head", "verticalLayout_3", "QVBoxLayout", 0, zero, {"wg_top"});
    // Here the bar at index 3 is the stretch that pushes the three window buttons to the right
    // end, while icon, title and version stay on the left.
    row("wg_top", "horizontalLayout", "QHBoxLayout", 6, zero,
        {"btn_headico", "lbl_title", "btn_version", "|", "btn_min", "btn_max", "btn_close"});
    row("wg_body", "verticalLayout_2", "QVBoxLayout", 6, zero,
        {"tb_topmsg", "wg_config", "wg_content", "pb1"});
    row("wg_config", "horizontalLayout_2", "QHBoxLayout", 6, QMargins(6, 8, 6, 8),
        {"btn_go", "|", "frame_6", "|", "frame", "|", "frame_5", "|", "chk_yuan", "|",
         "btn_saveXls", "btn_save", "btn_results", "btn_options", "btn_history"});
    row("frame_6", "horizontalLayout_10", "QHBoxLayout", 6, zero, {"lbl_thnum_3", "edt_cinum"});
    row("frame", "horizontalLayout_7", "QHBoxLayout", 6, zero, {"lbl_thnum", "edt_thread"});
    row("frame_5", "horizontalLayout_12", "QHBoxLayout", 6, zero, {"lbl_thnum_2", "edt_shendu"});
    row("wg_content", "horizontalLayout_4", "QHBoxLayout", 6, zero, {"wg_ci", "wg_right"});
    row("wg_ci", "verticalLayout_4", "QVBoxLayout", 0, zero, {"frame_2", "mm_ci"});
    row("frame_2", "horizontalLayout_5", "QHBoxLayout", 6, five, {"label"});
    row("wg_right", "verticalLayout_6", "QVBoxLayout", 6, zero, {"widget_5", "widget_3"});
    row("widget_5", "verticalLayout_8", "QVBoxLayout", 0, zero, {"frame_3", "wg_yuan"});
    row("frame_3", "horizontalLayout_8", "QHBoxLayout", 6, five, {"label_4"});
    row("wg_yuan", "gridLayout", "QGridLayout", 6, QMargins(11, 11, 11, 11),
        {"checkBox_2", "checkBox_3", "checkBox_4", "checkBox_5", "checkBox_6", "checkBox_7",
         "checkBox_8", "checkBox_9"});
    row("widget_3", "verticalLayout_9", "QVBoxLayout", 0, zero, {"frame_4", "wg_mmlog"});
    row("frame_4", "horizontalLayout_9", "QHBoxLayout", 6, five, {"label_2", "lbl_notice"});
    row("wg_mmlog", "horizontalLayout_11", "QHBoxLayout", 0, zero, {"mm_log", "mm_jilu"});
    row("wg_foot", "horizontalLayout_6", "QHBoxLayout", 6, zero, {"lbl_state", "lbl_pace", "tb_ad"});
}

void TestMainForm::layouts()
{
    QFETCH(QString, owner);
    QFETCH(QString, layoutName);
    QFETCH(QString, className);
    QFETCH(int, spacing);
    QFETCH(QMargins, margins);
    QFETCH(QStringList, items);

    // findChild searches descendants and does not consider the window itself, so the outermost
    // layout's owner needs its own case.
    QWidget *w = owner == window->objectName() ? window.get()
                                               : window->findChild<QWidget *>(owner);
    QVERIFY(w);
    QLayout *layout = w->layout();
    QVERIFY(layout);
    QCOMPARE(layout->objectName(), layoutName);
    QCOMPARE(QString::fromLatin1(layout->metaObject()->className()), className);
    // For the grid this covers both directions at once, since QGridLayout reports -1 when its
    // horizontal and vertical spacing differ.
    QCOMPARE(layout->spacing(), spacing);
    QCOMPARE(layout->contentsMargins(), margins);

    QStringList actual;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        // spacerItem() returns null for an item that is not a spacer, which is how the two kinds
        // are told apart.
        if (QSpacerItem *spacer = item->spacerItem()) {
            // Expanding across and Minimum down makes it a horizontal spring; it takes up spare
            // width but asks for no extra height.
            QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
            QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
            actual << QStringLiteral("|");
        } else {
            // An item that is neither a spacer nor a widget, such as a nested layout, fails here.
            // Nesting in this form goes through container widgets.
            QVERIFY(item->widget());
            // An empty alignment lets the widget fill its cell; any flag would shrink it to its
            // size hint.
            QCOMPARE(item->alignment(), Qt::Alignment());
            actual << item->widget()->objectName();
        }
        // Stretch per item exists in box layouts; for the grid the cast gives null and the check
        // is skipped.
        if (auto *box = qobject_cast<QBoxLayout *>(layout))
            QCOMPARE(box->stretch(i), 0);
    }
    // Comparing the finished list checks count, order and spacer positions in one step.
    QCOMPARE(actual, items);
}

void TestMainForm::placeholderCheckBoxesFillTwoRows()
{
    QGridLayout *grid = ui->gridLayout;
    const QList<QCheckBox *> boxes = {ui->checkBox_2, ui->checkBox_3, ui->checkBox_4,
                                      ui->checkBox_5, ui->checkBox_6, ui->checkBox_7,
                                      ui->checkBox_8, ui->checkBox_9};
    for (int i = 0; i < boxes.size(); ++i) {
        // getItemPosition leaves these untouched for an invalid index. A box missing from the grid
        // gives index -1, so row stays -1 and the comparison below fails.
        int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(grid->indexOf(boxes[i]), &row, &column, &rowSpan, &columnSpan);
        // Four boxes to a row: i = 5 is checkBox_7, expected at row 1, column 1. The names start
        // at 2, hence i + 2 in the name check.
        QCOMPARE(row, i / 4);
        QCOMPARE(column, i % 4);
        QCOMPARE(rowSpan, 1);
        QCOMPARE(columnSpan, 1);
        QCOMPARE(boxes[i]->objectName(), QStringLiteral("checkBox_%1").arg(i + 2));
        QCOMPARE(boxes[i]->text(), QStringLiteral("CheckBox"));
        QVERIFY(!boxes[i]->isChecked());
    }
    QCOMPARE(grid->rowCount(), 2);
    QCOMPARE(grid->columnCount(), 4);
}

void TestMainForm::texts_data()
{
    QTest::addColumn<QString>("name");
    // A byte array because QObject::property() takes the name as a C string.
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("expected");

    auto row = [](const char *name, const char *property, const QString &text) {
        // The tag joins both parts, as in "btn_min.toolTip", because one widget can have several
        // rows.
        QTest::newRow(qPrintable(QStringLiteral("%1.%2").arg(QLatin1String(name), QLatin1String(property))))
            << QString::fromLatin1(name) << QByteArray(property) << text;
    };
    row("lbl_title", "text", QStringLiteral("Lexifold"));
    row("btn_version", "text", QStringLiteral("6.1"));
    row("btn_headico", "text", QString());
    row("btn_min", "text", QString());
    row("btn_max", "text", QString());
    row("btn_close", "text", QString());
    row("btn_min", "toolTip", QStringLiteral("最小化"));
    row("btn_max", "toolTip", QStringLiteral("最大化"));
    row("btn_close", "toolTip", QStringLiteral("关闭软件"));
    row("btn_go", "text", QStringLiteral("开始采集"));
    row("lbl_thnum_3", "text", QStringLiteral("每个词采集量"));
    row("edt_cinum", "text", QStringLiteral("10"));
    row("lbl_thnum", "text", QStringLiteral("线程"));
    row("edt_thread", "text", QStringLiteral("10"));
    row("lbl_thnum_2", "text", QStringLiteral("采集深度"));
    row("edt_shendu", "text", QStringLiteral("10"));
    row("edt_shendu", "placeholderText", QStringLiteral("从A采集到A1 再从A1采集到A2  就是2层深度"));
    row("chk_yuan", "text", QStringLiteral("必须包含原词"));
    row("btn_saveXls", "text", QStringLiteral("导出表格"));
    row("btn_save", "text", QStringLiteral("导出TXT"));
    row("btn_results", "text", QStringLiteral("结果"));
    row("btn_history", "text", QStringLiteral("历史"));
    row("label", "text", QStringLiteral("请输入关键词"));
    // The line breaks make this three text blocks, which paneAndFieldSettings checks again through
    // blockCount().
    row("mm_ci", "plainText", QStringLiteral("自行车\n钢管\n会计"));
    row("mm_ci", "placeholderText", QString());
    row("label_4", "text", QStringLiteral("数据源"));
    row("label_2", "text", QStringLiteral("日志记录"));
    row("lbl_notice", "text", QString());
    row("mm_log", "placeholderText", QString());
    row("mm_jilu", "placeholderText", QString());
    row("pb1", "format", QString());
    row("lbl_state", "text", QStringLiteral("..."));
    row("tb_ad", "plainText", QString());
}

void TestMainForm::texts()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, property);
    QFETCH(QString, expected);

    QWidget *w = window->findChild<QWidget *>(name);
    QVERIFY(w);
    const QVariant value = w->property(property.constData());
    // An unknown property yields an invalid variant whose toString() is empty. Without this check
    // a misspelt property name would pass in the rows that expect no text.
    QVERIFY(value.isValid());
    QCOMPARE(value.toString(), expected);
}

void TestMainForm::paneAndFieldSettings()
{
    QVERIFY(ui->btn_go->isDefault());
    QVERIFY(ui->btn_go->isFlat());
    QCOMPARE(ui->btn_go->minimumSize(), QSize(100, 35));

    // Both log panes have undo switched off, so text added to them leaves no undo history behind.
    // They differ in editing: mm_log accepts typing, mm_jilu does not.
    QVERIFY(!ui->mm_log->isUndoRedoEnabled());
    QVERIFY(!ui->mm_log->isReadOnly());
    QVERIFY(!ui->mm_jilu->isUndoRedoEnabled());
    QVERIFY(ui->mm_jilu->isReadOnly());
    QCOMPARE(ui->mm_jilu->maximumWidth(), 350);
    QCOMPARE(ui->mm_ci->blockCount(), 3);

    QCOMPARE(ui->pb1->value(), 0);
    QVERIFY(!ui->pb1->isTextVisible());
    QCOMPARE(ui->pb1->maximumHeight(), 5);

    for (QLineEdit *edit : {ui->edt_cinum, ui->edt_thread, ui->edt_shendu}) {
        QCOMPARE(edit->alignment(), Qt::AlignCenter);
        QCOMPARE(edit->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(edit->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        // Together with the maximum of 50 checked below, this pins edt_cinum and edt_thread to
        // exactly 50 pixels. edt_shendu has the lower bound but no upper one.
        QCOMPARE(edit->minimumWidth(), 50);
    }
    QCOMPARE(ui->edt_cinum->maximumWidth(), 50);
    QCOMPARE(ui->edt_thread->maximumWidth(), 50);
    // QWIDGETSIZE_MAX is Qt's default maximum, so comparing with it means that no limit was set in
    // that direction.
    QCOMPARE(ui->edt_shendu->maximumWidth(), QWIDGETSIZE_MAX);

    QCOMPARE(ui->wg_head->maximumSize(), QSize(QWIDGETSIZE_MAX, 150));
    // Equal minimum and maximum heights of 40 fix the bar's height while its width stays free. The
    // foot bar below follows the same pattern.
    QCOMPARE(ui->wg_top->minimumSize(), QSize(0, 40));
    QCOMPARE(ui->wg_top->maximumSize(), QSize(QWIDGETSIZE_MAX, 40));
    QCOMPARE(ui->wg_foot->minimumSize(), QSize(0, 40));
    QCOMPARE(ui->wg_foot->maximumSize(), QSize(QWIDGETSIZE_MAX, 40));
    QCOMPARE(ui->wg_ci->maximumSize(), QSize(180, QWIDGETSIZE_MAX));
    QCOMPARE(ui->wg_config->maximumSize(), QSize(QWIDGETSIZE_MAX, 9999));
    QCOMPARE(ui->wg_config->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(ui->wg_body->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(ui->lbl_notice->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
    QCOMPARE(ui->btn_version->maximumSize(), QSize(90, 17));
    QCOMPARE(ui->btn_version->iconSize(), QSize(24, 24));
    QVERIFY(ui->btn_version->icon().isNull());
    QCOMPARE(ui->btn_headico->maximumSize(), QSize(28, 28));
    QCOMPARE(ui->btn_headico->iconSize(), QSize(24, 24));

    for (QFrame *frame : {ui->frame, ui->frame_2, ui->frame_3, ui->frame_4, ui->frame_5,
                          ui->frame_6}) {
        QCOMPARE(frame->frameShape(), QFrame::StyledPanel);
        QCOMPARE(frame->frameShadow(), QFrame::Raised);
    }

    QCOMPARE(ui->lbl_title->font().family(), QStringLiteral("微软雅黑"));
    QCOMPARE(ui->lbl_title->font().weight(), 25);

    // The casts give both panels the Qt base type, which has everything the loop checks.
    for (QTextBrowser *browser : {static_cast<QTextBrowser *>(ui->tb_topmsg),
                                  static_cast<QTextBrowser *>(ui->tb_ad)}) {
        QCOMPARE(browser->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(browser->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // With this on, a clicked external link is handed to the desktop instead of being loaded
        // into the small panel.
        QVERIFY(browser->openExternalLinks());
    }
    QCOMPARE(ui->tb_topmsg->maximumHeight(), 35);
    QCOMPARE(ui->tb_topmsg->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(ui->tb_topmsg->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
}

void TestMainForm::noticePanel()
{
    QTextDocument *doc = ui->tb_topmsg->document();
    QCOMPARE(doc->toPlainText(), QStringLiteral("更新信息"));
    QCOMPARE(doc->blockCount(), 1);
    const QTextBlock block = doc->firstBlock();
    // alignment() may carry vertical flags too; the mask leaves just the horizontal part to
    // compare.
    QCOMPARE(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // Takes the format of the first run of text. The text check above has already shown that the
    // block is not empty, so there is a fragment to read.
    const QTextCharFormat chars = block.begin().fragment().charFormat();
    QCOMPARE(chars.fontFamily(), QStringLiteral("SimSun"));
    // Read as a raw property because the format was given in pixels, and fontPointSize() would not
    // report that. A missing property converts to 0 and fails.
    QCOMPARE(chars.property(QTextFormat::FontPixelSize).toInt(), 18);
}

void TestMainForm::styleSheetRulesInOrder()
{
    const QString sheet = window->styleSheet();
    QStringList selectors;
    // Group 1 is the text before an opening brace and group 2 the rule's body. This relies on
    // bodies containing no braces of their own. simplified() then trims the selector and folds
    // line breaks into single spaces.
    const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^{}]*)\\}"));
    auto it = rule.globalMatch(sheet);
    while (it.hasNext())
        selectors << it.next().captured(1).simplified();

    // Order matters because, between equally specific rules, the later one wins. btn_go sits in
    // wg_config inside wg_body, so it matches both "#wg_body QPushButton" and "#wg_config
    // QPushButton", and the second must come later to take effect. For the same reason :pressed
    // follows :hover, as a pressed button is usually hovered too.
    const QStringList expected = {
        "*",
        "#wg_main",
        "#wg_body",
        ".QFrame",
        "QTextEdit,QPlainTextEdit",
        "#lbl_state",
        "QLineEdit",
        "#wg_body QPushButton",
        "#wg_body QPushButton:hover",
        "#wg_body QPushButton:pressed",
        "QProgressBar",
        "QProgressBar:chunk",
        "#wg_top QPushButton",
        "#wg_top QPushButton:hover",
        "#wg_top #btn_close:hover",
        "#wg_top #lbl_title",
        "#wg_top #btn_version",
        "#wg_top #btn_version:hover",
        "#wg_top #btn_headico",
        "#wg_config",
        "#wg_config QPushButton",
        "#wg_config #edt_thread",
        "#wg_config .QFrame",
        "QScrollBar:vertical",
        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical",
        "QScrollBar::handle:vertical",
        "QScrollBar::handle:vertical:hover,QScrollBar::handle:vertical:pressed",
        "QScrollBar::sub-line:vertical",
        "QScrollBar::sub-line:vertical:hover,QScrollBar::sub-line:vertical:pressed",
        "QScrollBar::add-line:vertical",
        "QScrollBar::add-line:vertical:hover,QScrollBar::add-line:vertical:pressed",
        "QTextBrowser#tb_topmsg",
        "#tb_ad",
        "#wg_yuan",
    };
    QCOMPARE(selectors, expected);

    // The sheet must take effect: the main panel's gradient starts dark and
    // warm, the frames are light cards and the body's buttons are dark.
    window->show();
    // The colours are sampled after the window is really up, when styles and layout have been
    // applied. A window that is not exposed in time fails the test here.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QImage shot = window->grab().toImage();
    // Takes a point in the widget's own coordinates and maps it to the window's, since the
    // screenshot covers the whole window.
    auto colourAt = [&](QWidget *w, QPoint local) {
        return shot.pixelColor(w->mapTo(window.get(), local));
    };
    // wg_main's layout has a left margin of 6, so x = 3 is a spot that no child covers and the
    // panel's own background shows.
    const QColor panel = colourAt(ui->wg_main, QPoint(3, 3));
    // Channels must fall from red to blue, and the last condition rules out neutral greys: (100,
    // 100, 100) meets the first three but fails red > blue.
    QVERIFY2(panel.red() < 140 && panel.red() >= panel.green() && panel.green() >= panel.blue()
                 && panel.red() > panel.blue(),
             qPrintable(panel.name()));
    // frame_2 has margins of 5, so x = 2 lies left of its label and hits the card itself.
    const QColor card = colourAt(ui->frame_2, QPoint(2, ui->frame_2->height() / 2));
    QVERIFY2(card.lightness() > 200, qPrintable(card.name()));
    // The button is at least 100 wide, so a point 3 pixels from its left edge stays clear of a
    // centred caption.
    const QColor go = colourAt(ui->btn_go, QPoint(3, ui->btn_go->height() / 2));
    QVERIFY2(go.lightness() < 80, qPrintable(go.name()));
}

void TestMainForm::titleBarIcons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("path");
    // inkPixel must be opaque and dark, clearPixel fully transparent. The pair checks the shape of
    // the glyph, not merely that an image is present.
    QTest::addColumn<QPoint>("inkPixel");
    QTest::addColumn<QPoint>("clearPixel");

    QTest::newRow("minimise") << "btn_min" << ":/my/ui/min.png" << QPoint(10, 10) << QPoint(10, 5);
    // The centre is clear and the left side inked, as in an outlined box. The other two icons have
    // ink at the centre, so neither could pass in its place.
    QTest::newRow("maximise") << "btn_max" << ":/my/ui/max.png" << QPoint(4, 10) << QPoint(10, 10);
    QTest::newRow("close") << "btn_close" << ":/my/ui/close.png" << QPoint(10, 10) << QPoint(10, 4);
}

void TestMainForm::titleBarIcons()
{
    QFETCH(QString, button);
    QFETCH(QString, path);
    QFETCH(QPoint, inkPixel);
    QFETCH(QPoint, clearPixel);

    const QImage image(path);
    // An image that cannot be loaded is null with size 0 by 0, so a missing resource fails here.
    // The check also guarantees that the pixel positions used below lie inside the image.
    QCOMPARE(image.size(), QSize(20, 20));
    QVERIFY(image.hasAlphaChannel());
    const QColor ink = image.pixelColor(inkPixel);
    QCOMPARE(ink.alpha(), 255);
    QVERIFY(ink.lightness() < 80);
    QCOMPARE(image.pixelColor(clearPixel).alpha(), 0);
    // A transparent corner shows that the icon has no filled background that would stand out on
    // the title bar.
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);

    auto *b = window->findChild<QPushButton *>(button);
    QVERIFY(b);
    QVERIFY(!b->icon().isNull());
    // The source image is 20 by 20, drawn at 15 by 15 in a button of at most 25 by 25. The three
    // sizes are set separately, so each has its own check.
    QCOMPARE(b->icon().availableSizes().value(0), QSize(20, 20));
    QCOMPARE(b->iconSize(), QSize(15, 15));
    QCOMPARE(b->maximumSize(), QSize(25, 25));
}

// Supplies main(), which creates the application object that widgets need and runs the tests. The
// moc output is included after it because the Q_OBJECT class lives in this source file, and the
// generated code needs the full class definition above it.
QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
