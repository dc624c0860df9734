#include "toast.h"

#include <QtTest>

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>

namespace {

// The widest line of the label's text as the label wraps it: a long path
// with no place to break would stick out past the label's right edge.
int widestWrappedLine(const QLabel *label)
{
    return label->fontMetrics()
        .boundingRect(QRect(0, 0, label->width(), QWIDGETSIZE_MAX), Qt::TextWordWrap,
                      label->text())
        .width();
}

} // namespace

class TestToast : public QObject
{
    Q_OBJECT

private slots:
    void window_data();
    void window();
    void centredOverParent();
    void wrapsToParentWidth_data();
    void wrapsToParentWidth();
    void fadesOutAndIsDestroyed();
    void zeroDurationDestroysAtOnce();
    void eachCallIsIndependent();
};

void TestToast::window_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("wraps"); // wider than the screen at 36 pixels
    QTest::newRow("short") << QStringLiteral("导出完成") << false;
    QTest::newRow("long") << QStringLiteral("/home/user/lexifold/").repeated(8) + "导出.txt" << true;
    QTest::newRow("markup") << QStringLiteral("<b>bold</b> text") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestToast::window()
{
    QFETCH(QString, text);
    QFETCH(bool, wraps);

    QPointer<QWidget> toast = showToast(text, nullptr, 4000, "36px", "#fff", "#333");
    QVERIFY(toast);

    QVERIFY(!toast->parentWidget());
    QVERIFY(toast->isVisible());
    const Qt::WindowFlags flags = toast->windowFlags();
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(toast->windowType(), Qt::Tool);
    QVERIFY(toast->testAttribute(Qt::WA_TranslucentBackground));

    auto *label = toast->findChild<QLabel *>();
    QVERIFY(label);
    // Only invisible break points may have been added.
    QCOMPARE(label->text().remove(QChar(0x200B)), text);
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    QCOMPARE(label->styleSheet(),
             QStringLiteral("QLabel{background:#333;color:#fff;font:36px SimHei;border-radius:5px;}"));
    QCOMPARE(label->pos(), QPoint(0, 0));
    QCOMPARE(toast->size(), label->size() + QSize(50, 50));
    QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    // One line when it fits the screen, else wrapped to it.
    QCOMPARE(label->wordWrap(), wraps);
    if (wraps) {
        QVERIFY(toast->width() <= screen->availableGeometry().width());
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        QVERIFY(label->height() > 2 * label->fontMetrics().height());
        QVERIFY(widestWrappedLine(label) <= label->width());
    } else {
        QCOMPARE(label->size(), label->sizeHint());
    }

    const QPoint offset = toast->geometry().center() - screen->geometry().center();
    QVERIFY2(offset.manhattanLength() <= 1, qPrintable(QStringLiteral("off centre by %1,%2")
                                                           .arg(offset.x()).arg(offset.y())));

    auto *fade = toast->findChild<QPropertyAnimation *>();
    QVERIFY(fade);
    QCOMPARE(fade->targetObject(), toast.data());
    QCOMPARE(fade->propertyName(), QByteArray("windowOpacity"));
    QCOMPARE(fade->duration(), 4000);
    QCOMPARE(fade->startValue(), QVariant(1.0));
    QCOMPARE(fade->endValue(), QVariant(0.0));
    QCOMPARE(fade->loopCount(), 1);
    QCOMPARE(fade->easingCurve().type(), QEasingCurve::Linear);
    QCOMPARE(fade->state(), QAbstractAnimation::Running);

    delete toast;
}

void TestToast::centredOverParent()
{
    QWidget parent;
    parent.setGeometry(101, 80, 401, 300);
    QPointer<QWidget> toast = showToast("x", &parent, 4000, "36px", "#fff", "#333");
    QVERIFY(toast);
    // Not a child: the parent only says where.
    QVERIFY(!toast->parentWidget());
    QCOMPARE(toast->x(), parent.x() + (parent.width() - toast->width()) / 2);
    QCOMPARE(toast->y(), parent.y() + (parent.height() - toast->height()) / 2);
    delete toast;
}

void TestToast::wrapsToParentWidth_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("path without spaces")
        << QStringLiteral("导出TXT失败：写入文件失败：No space left on device "
                          "/opt/lexifold/very-long-folder-name/another-long-folder/导出TXT.txt");
    QTest::newRow("chinese") << QStringLiteral("没有关键词可导出").repeated(6);
    QTest::newRow("words") << QStringLiteral("cannot write the file ").repeated(8);
}

// A message wider than the window it is shown over is cut off at neither
// end: it wraps to the window's width, every character kept.
void TestToast::wrapsToParentWidth()
{
    QFETCH(QString, text);
    QWidget parent;
    parent.setGeometry(60, 40, 400, 300);
    QPointer<QWidget> toast = showToast(text, &parent, 4000, "36px", "#fff", "#333");
    QVERIFY(toast);
    auto *label = toast->findChild<QLabel *>();
    QVERIFY(label);
    QVERIFY(label->wordWrap());
    QCOMPARE(label->text().remove(QChar(0x200B)), text);
    QVERIFY2(toast->width() <= parent.width(), qPrintable(QString::number(toast->width())));
    QVERIFY(toast->x() >= parent.x());
    QVERIFY(toast->x() + toast->width() <= parent.x() + parent.width());
    // Tall enough for every wrapped line: nothing is cut at the bottom.
    QVERIFY(label->height() >= label->heightForWidth(label->width()));
    QVERIFY(label->height() > label->fontMetrics().height());
    // Every line fits: a path is broken inside, not cut off at the right.
    QVERIFY2(widestWrappedLine(label) <= label->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(widestWrappedLine(label)).arg(label->width())));
    QCOMPARE(toast->size(), label->size() + QSize(50, 50));
    delete toast;
}

void TestToast::fadesOutAndIsDestroyed()
{
    QPointer<QWidget> toast = showToast("fading", nullptr, 50, "12px", "red", "blue");
    QVERIFY(toast);
    QPointer<QLabel> label = toast->findChild<QLabel *>();
    QCOMPARE(label->styleSheet(),
             QStringLiteral("QLabel{background:blue;color:red;font:12px SimHei;border-radius:5px;}"));
    QTRY_VERIFY(toast.isNull());
    QVERIFY(label.isNull());
}

void TestToast::zeroDurationDestroysAtOnce()
{
    QPointer<QWidget> toast = showToast("gone", nullptr, 0, "36px", "#fff", "#333");
    // Nothing is waited for: only the deferred deletion is delivered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(toast.isNull());
}

void TestToast::eachCallIsIndependent()
{
    QPointer<QWidget> first = showToast("first", nullptr, 4000, "36px", "#fff", "#333");
    QPointer<QWidget> second = showToast("second", nullptr, 50, "36px", "#fff", "#333");
    QVERIFY(first && second && first != second);
    QCOMPARE(second->geometry().center(), first->geometry().center());

    // The short one ends on its own clock; the long one is still fading.
    QTRY_VERIFY(second.isNull());
    QVERIFY(first);
    QCOMPARE(first->findChild<QPropertyAnimation *>()->state(), QAbstractAnimation::Running);
    delete first;
}

QTEST_MAIN(TestToast)
#include "tst_toast.moc"
