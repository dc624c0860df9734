#include "framelesswindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using frameless::HitRegion;

Q_DECLARE_METATYPE(HitRegion)
Q_DECLARE_METATYPE(Qt::CursorShape)
Q_DECLARE_METATYPE(QMargins)

namespace {

// Opens the protected state to the test and records the hooks.
class ProbeWindow : public FramelessWindow<QWidget>
{
public:
    explicit ProbeWindow(bool ignoreEnter = true, bool translucent = false)
        : FramelessWindow<QWidget>(translucent, nullptr, ignoreEnter)
    {
    }

    using FramelessWindow<QWidget>::ignoreEnterKeys;
    using FramelessWindow<QWidget>::pressed;
    using FramelessWindow<QWidget>::resizable;
    using FramelessWindow<QWidget>::useSystemMove;
    using FramelessWindow<QWidget>::systemMoving;
    using FramelessWindow<QWidget>::region;
    using FramelessWindow<QWidget>::borderWidth;
    using FramelessWindow<QWidget>::pressGeometry;
    using FramelessWindow<QWidget>::hitMargins;

    QList<QRect> resizing;
    QList<QRect> resized;
    QList<QPoint> moving;
    QList<QPoint> moved;
    QList<int> keysSeen;

protected:
    void onResizing(QRect r) override { resizing << r; }
    void onResized(QRect r) override { resized << r; }
    void onMoving(QPoint p) override { moving << p; }
    void onMoved(QPoint p) override { moved << p; }
    void keyPressEvent(QKeyEvent *event) override
    {
        keysSeen << event->key();
        FramelessWindow<QWidget>::keyPressEvent(event);
    }
};

const QRect kStartGeometry(100, 100, 300, 200); // right 399, bottom 299
const QSize kMinimum(120, 80);

// Sends a mouse event to `target` as the platform would: local position
// relative to the target, screen position in global coordinates. Pending
// window-system events are handled afterwards, as between real moves.
void sendMouse(QWidget *target, QEvent::Type type, QPoint global,
               Qt::MouseButton button = Qt::NoButton, Qt::MouseButtons buttons = Qt::NoButton)
{
    const QPointF local = target->mapFromGlobal(global);
    const QPointF inWindow = target->window()->mapFromGlobal(global);
    QMouseEvent event(type, local, inWindow, QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    QCoreApplication::processEvents();
}

void hover(QWidget *target, QPoint global) { sendMouse(target, QEvent::MouseMove, global); }
void pressLeft(QWidget *target, QPoint global)
{
    sendMouse(target, QEvent::MouseButtonPress, global, Qt::LeftButton, Qt::LeftButton);
}
void dragLeft(QWidget *target, QPoint global)
{
    sendMouse(target, QEvent::MouseMove, global, Qt::NoButton, Qt::LeftButton);
}
void releaseLeft(QWidget *target, QPoint global)
{
    sendMouse(target, QEvent::MouseButtonRelease, global, Qt::LeftButton, Qt::NoButton);
}
void doubleClick(QWidget *target, QPoint global)
{
    sendMouse(target, QEvent::MouseButtonDblClick, global, Qt::LeftButton, Qt::LeftButton);
}

// A shown window with a title bar (a plain widget) holding a label; the
// label stands for anything inside a title bar that lets clicks through.
struct TitledWindow
{
    std::unique_ptr<ProbeWindow> window;
    QWidget *titleBar = nullptr;
    QLabel *titleLabel = nullptr;
};

TitledWindow makeWindow(bool resizable)
{
    TitledWindow t;
    t.window = std::make_unique<ProbeWindow>();
    t.titleBar = new QWidget(t.window.get());
    t.titleBar->setGeometry(0, 0, kStartGeometry.width(), 30);
    t.titleLabel = new QLabel(QStringLiteral("title"), t.titleBar);
    t.titleLabel->setGeometry(10, 5, 60, 20);
    t.window->setTitleWidgets({t.titleBar});
    t.window->setResizable(resizable);
    t.window->setHitMargins(QMargins(0, 0, 0, 0));
    t.window->setMinimumSize(kMinimum);
    t.window->setGeometry(kStartGeometry);
    // Hover moves reach the filter only with tracking on; the once-per-process
    // first-paint step that does this in the program is tested on its own.
    t.window->setMouseTracking(true);
    t.titleBar->setMouseTracking(true);
    t.titleLabel->setMouseTracking(true);
    t.window->show();
    if (!QTest::qWaitForWindowExposed(t.window.get()))
        qWarning("window not exposed");
    return t;
}

} // namespace

class TestFramelessWindow : public QObject
{
    Q_OBJECT

private slots:
    // Must stay first: it relies on no frameless window having painted yet.
    void firstPaintTracksMouseOncePerProcess();

    void hitTest_data();
    void hitTest();
    void resizedGeometry_data();
    void resizedGeometry();
    void cursorShapes_data();
    void cursorShapes();

    void constructorSetsUpFramelessWindow();
    void hoverSetsRegionAndCursor_data();
    void hoverSetsRegionAndCursor();
    void notResizableLeavesCursorAndRegion();
    void edgeDrag_data();
    void edgeDrag();
    void onlyLeftButtonStartsDrag();
    void titleDragMovesWindow_data();
    void titleDragMovesWindow();
    void pressOnTitleChildDoesNotMove();
    void enterKeys_data();
    void enterKeys();
    void doubleClickOnTitleTogglesMaximised();
    void doubleClickIgnoredOffTitleOrWhenFixed_data();
    void doubleClickIgnoredOffTitleOrWhenFixed();
};

void TestFramelessWindow::firstPaintTracksMouseOncePerProcess()
{
    ProbeWindow first;
    auto *outer = new QWidget(&first);
    auto *inner = new QLabel(QStringLiteral("inner"), outer);
    first.resize(200, 100);
    QVERIFY(!first.hasMouseTracking());
    first.show();
    QVERIFY(QTest::qWaitForWindowExposed(&first));
    QTRY_VERIFY(first.hasMouseTracking());
    QVERIFY(outer->hasMouseTracking());
    QVERIFY(inner->hasMouseTracking());

    auto *later = new QLabel(QStringLiteral("later"), &first);
    later->show();
    first.update();
    QTest::qWait(50);
    QVERIFY(!later->hasMouseTracking());

    ProbeWindow second;
    second.resize(200, 100);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    second.update();
    QTest::qWait(50);
    QVERIFY(!second.hasMouseTracking());
}

void TestFramelessWindow::hitTest_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("border");
    QTest::addColumn<HitRegion>("expected");

    const QRect r(QPoint(100, 200), QPoint(499, 499));
    QTest::newRow("inside") << r << QPoint(300, 350) << 4 << frameless::None;
    QTest::newRow("left outer pixel") << r << QPoint(100, 350) << 4 << frameless::Left;
    QTest::newRow("left zone is border+1 deep") << r << QPoint(104, 350) << 4 << frameless::Left;
    QTest::newRow("just past left zone") << r << QPoint(105, 350) << 4 << frameless::None;
    QTest::newRow("left of the rect") << r << QPoint(99, 350) << 4 << frameless::None;
    QTest::newRow("right outer pixel") << r << QPoint(499, 350) << 4 << frameless::Right;
    QTest::newRow("right inner end") << r << QPoint(495, 350) << 4 << frameless::Right;
    QTest::newRow("just past right zone") << r << QPoint(494, 350) << 4 << frameless::None;
    QTest::newRow("right of the rect") << r << QPoint(500, 350) << 4 << frameless::None;
    QTest::newRow("top inner end") << r << QPoint(300, 204) << 4 << frameless::Top;
    QTest::newRow("just below top zone") << r << QPoint(300, 205) << 4 << frameless::None;
    QTest::newRow("bottom inner end") << r << QPoint(300, 495) << 4 << frameless::Bottom;
    QTest::newRow("just above bottom zone") << r << QPoint(300, 494) << 4 << frameless::None;
    QTest::newRow("below the rect") << r << QPoint(300, 500) << 4 << frameless::None;
    QTest::newRow("top-left corner") << r << QPoint(100, 200) << 4 << frameless::TopLeft;
    QTest::newRow("top-left, deep in both zones") << r << QPoint(104, 204) << 4 << frameless::TopLeft;
    QTest::newRow("bottom-right corner") << r << QPoint(499, 499) << 4 << frameless::BottomRight;
    QTest::newRow("bottom-left corner") << r << QPoint(102, 497) << 4 << frameless::BottomLeft;
    QTest::newRow("top-right corner") << r << QPoint(496, 203) << 4 << frameless::TopRight;
    QTest::newRow("wider border") << r << QPoint(106, 350) << 6 << frameless::Left;
    QTest::newRow("past wider border") << r << QPoint(107, 350) << 6 << frameless::None;

    // Narrow enough for zones to overlap: the order of the rules decides.
    const QRect tiny(QPoint(0, 0), QPoint(5, 5));
    QTest::newRow("overlap: top-left first") << tiny << QPoint(3, 3) << 4 << frameless::TopLeft;
    QTest::newRow("overlap: bottom-right before bottom-left")
        << tiny << QPoint(3, 5) << 4 << frameless::BottomRight;
    const QRect thin(QPoint(0, 0), QPoint(5, 100));
    QTest::newRow("overlap: left before right") << thin << QPoint(3, 50) << 4 << frameless::Left;
    const QRect flat(QPoint(0, 0), QPoint(100, 5));
    QTest::newRow("overlap: bottom-right before top-right")
        << flat << QPoint(98, 3) << 4 << frameless::BottomRight;
    QTest::newRow("overlap: top before bottom") << flat << QPoint(50, 3) << 4 << frameless::Top;
}

void TestFramelessWindow::hitTest()
{
    QFETCH(QRect, rect);
    QFETCH(QPoint, point);
    QFETCH(int, border);
    QFETCH(HitRegion, expected);
    QCOMPARE(frameless::hitTest(rect, point, border), expected);
}

void TestFramelessWindow::resizedGeometry_data()
{
    QTest::addColumn<HitRegion>("region");
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QRect>("expected");

    // current: left 100, top 100, right 399, bottom 299; minimum 120 x 80
    QTest::newRow("left follows pointer")
        << frameless::Left << QPoint(150, 180) << QRect(QPoint(150, 100), QPoint(399, 299));
    QTest::newRow("left outwards") << frameless::Left << QPoint(40, 180)
                                   << QRect(QPoint(40, 100), QPoint(399, 299));
    QTest::newRow("left one more than minimum away")
        << frameless::Left << QPoint(278, 180) << QRect(QPoint(278, 100), QPoint(399, 299));
    QTest::newRow("left exactly minimum away stays")
        << frameless::Left << QPoint(279, 180) << QRect(QPoint(100, 100), QPoint(399, 299));
    QTest::newRow("left past right stays")
        << frameless::Left << QPoint(450, 180) << QRect(QPoint(100, 100), QPoint(399, 299));
    QTest::newRow("top follows pointer")
        << frameless::Top << QPoint(250, 218) << QRect(QPoint(100, 218), QPoint(399, 299));
    QTest::newRow("top exactly minimum away stays")
        << frameless::Top << QPoint(250, 219) << QRect(QPoint(100, 100), QPoint(399, 299));
    QTest::newRow("right one short of pointer")
        << frameless::Right << QPoint(500, 180) << QRect(QPoint(100, 100), QPoint(499, 299));
    QTest::newRow("right inwards")
        << frameless::Right << QPoint(300, 180) << QRect(QPoint(100, 100), QPoint(299, 299));
    QTest::newRow("right never below minimum")
        << frameless::Right << QPoint(150, 180) << QRect(QPoint(100, 100), QPoint(219, 299));
    QTest::newRow("bottom one short of pointer")
        << frameless::Bottom << QPoint(250, 350) << QRect(QPoint(100, 100), QPoint(399, 349));
    QTest::newRow("bottom never below minimum")
        << frameless::Bottom << QPoint(250, 120) << QRect(QPoint(100, 100), QPoint(399, 179));
    QTest::newRow("top-left both")
        << frameless::TopLeft << QPoint(150, 150) << QRect(QPoint(150, 150), QPoint(399, 299));
    QTest::newRow("top-left, only top within limit")
        << frameless::TopLeft << QPoint(300, 150) << QRect(QPoint(100, 150), QPoint(399, 299));
    QTest::newRow("bottom-left")
        << frameless::BottomLeft << QPoint(80, 320) << QRect(QPoint(80, 100), QPoint(399, 319));
    QTest::newRow("top-right")
        << frameless::TopRight << QPoint(450, 120) << QRect(QPoint(100, 120), QPoint(449, 299));
    QTest::newRow("bottom-right")
        << frameless::BottomRight << QPoint(450, 350) << QRect(QPoint(100, 100), QPoint(449, 349));
    QTest::newRow("none changes nothing")
        << frameless::None << QPoint(10, 10) << QRect(QPoint(100, 100), QPoint(399, 299));
}

void TestFramelessWindow::resizedGeometry()
{
    QFETCH(HitRegion, region);
    QFETCH(QPoint, pointer);
    QFETCH(QRect, expected);
    const QRect current(QPoint(100, 100), QPoint(399, 299));
    QCOMPARE(frameless::resizedGeometry(current, region, pointer, kMinimum), expected);
}

void TestFramelessWindow::cursorShapes_data()
{
    QTest::addColumn<HitRegion>("region");
    QTest::addColumn<Qt::CursorShape>("shape");
    QTest::newRow("top") << frameless::Top << Qt::SizeVerCursor;
    QTest::newRow("bottom") << frameless::Bottom << Qt::SizeVerCursor;
    QTest::newRow("left") << frameless::Left << Qt::SizeHorCursor;
    QTest::newRow("right") << frameless::Right << Qt::SizeHorCursor;
    QTest::newRow("top-left") << frameless::TopLeft << Qt::SizeFDiagCursor;
    QTest::newRow("bottom-right") << frameless::BottomRight << Qt::SizeFDiagCursor;
    QTest::newRow("bottom-left") << frameless::BottomLeft << Qt::SizeBDiagCursor;
    QTest::newRow("top-right") << frameless::TopRight << Qt::SizeBDiagCursor;
    QTest::newRow("none") << frameless::None << Qt::ArrowCursor;
}

void TestFramelessWindow::cursorShapes()
{
    QFETCH(HitRegion, region);
    QFETCH(Qt::CursorShape, shape);
    QCOMPARE(frameless::cursorFor(region), shape);
}

void TestFramelessWindow::constructorSetsUpFramelessWindow()
{
    ProbeWindow plain(false, false);
    QVERIFY(plain.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(plain.windowFlags().testFlag(Qt::Window));
    QVERIFY(!plain.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(!plain.ignoreEnterKeys);
    QVERIFY(!plain.resizable);
    QVERIFY(plain.useSystemMove);
    QVERIFY(!plain.pressed);
    QVERIFY(!plain.systemMoving);
    QCOMPARE(plain.region, int(frameless::None));
    QCOMPARE(plain.borderWidth, int(4 * plain.devicePixelRatioF()));
    QVERIFY(plain.pressGeometry.isNull());
    QCOMPARE(plain.hitMargins, QMargins());

    ProbeWindow translucent(true, true);
    QVERIFY(translucent.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(translucent.ignoreEnterKeys);
}

void TestFramelessWindow::hoverSetsRegionAndCursor_data()
{
    QTest::addColumn<QMargins>("margins");
    QTest::addColumn<QPoint>("local");
    QTest::addColumn<HitRegion>("region");
    QTest::addColumn<Qt::CursorShape>("shape");

    const QMargins none;
    QTest::newRow("inside") << none << QPoint(150, 100) << frameless::None << Qt::ArrowCursor;
    QTest::newRow("left edge") << none << QPoint(0, 100) << frameless::Left << Qt::SizeHorCursor;
    QTest::newRow("left zone end") << none << QPoint(4, 100) << frameless::Left << Qt::SizeHorCursor;
    QTest::newRow("past left zone") << none << QPoint(5, 100) << frameless::None << Qt::ArrowCursor;
    QTest::newRow("last column") << none << QPoint(299, 100) << frameless::Right << Qt::SizeHorCursor;
    QTest::newRow("last row") << none << QPoint(150, 199) << frameless::Bottom << Qt::SizeVerCursor;
    QTest::newRow("top") << none << QPoint(150, 2) << frameless::Top << Qt::SizeVerCursor;
    QTest::newRow("top-left") << none << QPoint(2, 3) << frameless::TopLeft << Qt::SizeFDiagCursor;
    QTest::newRow("bottom-right") << none << QPoint(299, 199) << frameless::BottomRight
                                  << Qt::SizeFDiagCursor;
    QTest::newRow("bottom-left") << none << QPoint(1, 198) << frameless::BottomLeft
                                 << Qt::SizeBDiagCursor;
    QTest::newRow("top-right") << none << QPoint(298, 1) << frameless::TopRight << Qt::SizeBDiagCursor;

    const QMargins inset(10, 20, 30, 40);
    QTest::newRow("inset: outside the margin") << inset << QPoint(5, 100) << frameless::None
                                               << Qt::ArrowCursor;
    QTest::newRow("inset: left") << inset << QPoint(10, 100) << frameless::Left << Qt::SizeHorCursor;
    QTest::newRow("inset: past left") << inset << QPoint(15, 100) << frameless::None << Qt::ArrowCursor;
    QTest::newRow("inset: top") << inset << QPoint(150, 24) << frameless::Top << Qt::SizeVerCursor;
    QTest::newRow("inset: right") << inset << QPoint(269, 100) << frameless::Right << Qt::SizeHorCursor;
    QTest::newRow("inset: old right edge") << inset << QPoint(299, 100) << frameless::None
                                           << Qt::ArrowCursor;
    QTest::newRow("inset: bottom") << inset << QPoint(150, 155) << frameless::Bottom
                                   << Qt::SizeVerCursor;
}

void TestFramelessWindow::hoverSetsRegionAndCursor()
{
    QFETCH(QMargins, margins);
    QFETCH(QPoint, local);
    QFETCH(HitRegion, region);
    QFETCH(Qt::CursorShape, shape);

    TitledWindow t = makeWindow(true);
    t.window->setHitMargins(margins);
    // Start from a corner so that every row changes the state.
    hover(t.window.get(), t.window->mapToGlobal(QPoint(margins.left(), margins.top())));
    QCOMPARE(t.window->region, int(frameless::TopLeft));

    hover(t.window.get(), t.window->mapToGlobal(local));
    QCOMPARE(t.window->region, int(region));
    QCOMPARE(t.window->cursor().shape(), shape);
    QVERIFY(!t.window->pressed);
}

void TestFramelessWindow::notResizableLeavesCursorAndRegion()
{
    TitledWindow t = makeWindow(false);
    const QPoint leftEdge = t.window->mapToGlobal(QPoint(0, 100));
    hover(t.window.get(), leftEdge);
    QCOMPARE(t.window->region, int(frameless::None));
    QVERIFY(!t.window->testAttribute(Qt::WA_SetCursor));

    pressLeft(t.window.get(), leftEdge);
    QVERIFY(!t.window->pressed);
    dragLeft(t.window.get(), leftEdge + QPoint(50, 0));
    releaseLeft(t.window.get(), leftEdge + QPoint(50, 0));
    QCOMPARE(t.window->geometry(), kStartGeometry);
    QVERIFY(t.window->resizing.isEmpty());
    QVERIFY(!t.window->testAttribute(Qt::WA_SetCursor));
}

void TestFramelessWindow::edgeDrag_data()
{
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<QList<QPoint>>("path");
    QTest::addColumn<QRect>("expected");

    // The window starts at left 100, top 100, right 399, bottom 299, with a
    // minimum of 120 x 80; the offscreen screen is 800 x 600.
    QTest::newRow("left edge follows pointer")
        << QPoint(100, 150) << QList<QPoint>{{150, 150}} << QRect(QPoint(150, 100), QPoint(399, 299));
    QTest::newRow("left edge stops at minimum width")
        << QPoint(100, 150) << QList<QPoint>{{150, 150}, {300, 150}}
        << QRect(QPoint(150, 100), QPoint(399, 299));
    QTest::newRow("left edge moves again once far enough")
        << QPoint(100, 150) << QList<QPoint>{{150, 150}, {300, 150}, {278, 150}}
        << QRect(QPoint(278, 100), QPoint(399, 299));
    QTest::newRow("right edge one pixel short of pointer")
        << QPoint(399, 150) << QList<QPoint>{{450, 150}} << QRect(QPoint(100, 100), QPoint(449, 299));
    QTest::newRow("bottom edge one pixel short of pointer")
        << QPoint(250, 299) << QList<QPoint>{{250, 350}} << QRect(QPoint(100, 100), QPoint(399, 349));
    QTest::newRow("top-left corner, left held by minimum")
        << QPoint(101, 101) << QList<QPoint>{{300, 150}} << QRect(QPoint(100, 150), QPoint(399, 299));
    QTest::newRow("bottom-left corner")
        << QPoint(100, 299) << QList<QPoint>{{80, 320}} << QRect(QPoint(80, 100), QPoint(399, 319));
    QTest::newRow("pointer off every screen is skipped")
        << QPoint(399, 150) << QList<QPoint>{{900, 150}} << QRect(QPoint(100, 100), QPoint(399, 299));
    QTest::newRow("drag resumes back on a screen")
        << QPoint(399, 150) << QList<QPoint>{{900, 150}, {450, 150}}
        << QRect(QPoint(100, 100), QPoint(449, 299));
}

void TestFramelessWindow::edgeDrag()
{
    QFETCH(QPoint, start);
    QFETCH(QList<QPoint>, path);
    QFETCH(QRect, expected);

    TitledWindow t = makeWindow(true);
    ProbeWindow *w = t.window.get();
    QCOMPARE(w->geometry(), kStartGeometry);

    hover(w, start);
    QVERIFY(w->region != frameless::None);
    const Qt::CursorShape hoverShape = w->cursor().shape();
    pressLeft(w, start);
    QVERIFY(w->pressed);
    QCOMPARE(w->pressGeometry, kStartGeometry);
    QCOMPARE(QWidget::mouseGrabber(), static_cast<QWidget *>(w));

    for (const QPoint &p : path)
        dragLeft(w, p);
    QCOMPARE(w->geometry(), expected);
    if (expected != kStartGeometry)
        QCOMPARE(w->resizing.last(), expected);
    // The cursor keeps its resize shape for the whole drag.
    QCOMPARE(w->cursor().shape(), hoverShape);

    releaseLeft(w, path.last());
    QVERIFY(!w->pressed);
    QCOMPARE(w->region, int(frameless::None));
    QCOMPARE(w->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(QWidget::mouseGrabber(), static_cast<QWidget *>(nullptr));

    const bool changed = expected != kStartGeometry;
    QCOMPARE(w->moved.size(), changed ? 1 : 0);
    if (changed)
        QCOMPARE(w->moved.first(), expected.topLeft());
    const bool sizeChanged = expected.size() != kStartGeometry.size();
    QCOMPARE(w->resized.size(), sizeChanged ? 1 : 0);
    if (sizeChanged)
        QCOMPARE(w->resized.first(), QRect(QPoint(0, 0), expected.size()));
}

void TestFramelessWindow::onlyLeftButtonStartsDrag()
{
    TitledWindow t = makeWindow(true);
    ProbeWindow *w = t.window.get();
    const QPoint edge = w->mapToGlobal(QPoint(0, 100));
    hover(w, edge);
    QCOMPARE(w->region, int(frameless::Left));

    w->move(120, 110);
    QCoreApplication::processEvents();
    const QPoint movedEdge = w->mapToGlobal(QPoint(0, 100));
    hover(w, movedEdge);
    sendMouse(w, QEvent::MouseButtonPress, movedEdge, Qt::RightButton, Qt::RightButton);
    // The geometry is remembered for every press; only the left one starts a drag.
    QCOMPARE(w->pressGeometry, QRect(120, 110, 300, 200));
    QVERIFY(!w->pressed);
    QVERIFY(w->moving.isEmpty());
}

void TestFramelessWindow::titleDragMovesWindow_data()
{
    QTest::addColumn<bool>("resizable");
    QTest::newRow("resizable") << true;
    QTest::newRow("fixed size") << false;
}

void TestFramelessWindow::titleDragMovesWindow()
{
    QFETCH(bool, resizable);
    TitledWindow t = makeWindow(resizable);
    ProbeWindow *w = t.window.get();

    // Moves outside a drag are not reported.
    w->move(110, 100);
    QCoreApplication::processEvents();
    QVERIFY(w->moving.isEmpty());

    const QPoint grip = t.titleBar->mapToGlobal(QPoint(150, 15));
    QCOMPARE(QApplication::widgetAt(grip), t.titleBar);
    hover(t.titleBar, grip);
    pressLeft(t.titleBar, grip);
    QVERIFY(w->pressed);
    QVERIFY(!w->systemMoving); // the offscreen platform refuses system moves

    dragLeft(t.titleBar, grip + QPoint(40, 30));
    QCOMPARE(w->pos(), QPoint(150, 130));
    dragLeft(w, grip + QPoint(-60, 5));
    QCOMPARE(w->pos(), QPoint(50, 105));
    QCOMPARE(w->size(), kStartGeometry.size());
    QVERIFY(w->resizing.isEmpty());
    QVERIFY(!w->moving.isEmpty());
    QCOMPARE(w->moving.last(), QPoint(50, 105));

    releaseLeft(w, grip + QPoint(-60, 5));
    QVERIFY(!w->pressed);
    QCOMPARE(w->moved, QList<QPoint>{QPoint(50, 105)});
    QVERIFY(w->resized.isEmpty());

    dragLeft(w, grip + QPoint(100, 100));
    QCOMPARE(w->pos(), QPoint(50, 105));
}

void TestFramelessWindow::pressOnTitleChildDoesNotMove()
{
    TitledWindow t = makeWindow(true);
    ProbeWindow *w = t.window.get();
    const QPoint onLabel = t.titleLabel->mapToGlobal(QPoint(20, 10));
    QCOMPARE(QApplication::widgetAt(onLabel), t.titleLabel);

    hover(t.titleLabel, onLabel);
    pressLeft(t.titleLabel, onLabel);
    QVERIFY(!w->pressed);
    dragLeft(t.titleLabel, onLabel + QPoint(40, 30));
    releaseLeft(t.titleLabel, onLabel + QPoint(40, 30));
    QCOMPARE(w->geometry(), kStartGeometry);
}

void TestFramelessWindow::enterKeys_data()
{
    QTest::addColumn<bool>("ignoreEnter");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("reachesWindow");

    QTest::newRow("return swallowed") << true << int(Qt::Key_Return) << false;
    QTest::newRow("enter swallowed") << true << int(Qt::Key_Enter) << false;
    QTest::newRow("escape passes") << true << int(Qt::Key_Escape) << true;
    QTest::newRow("F5 passes") << true << int(Qt::Key_F5) << true;
    QTest::newRow("return passes when not ignored") << false << int(Qt::Key_Return) << true;
    QTest::newRow("enter passes when not ignored") << false << int(Qt::Key_Enter) << true;
}

void TestFramelessWindow::enterKeys()
{
    QFETCH(bool, ignoreEnter);
    QFETCH(int, key);
    QFETCH(bool, reachesWindow);

    ProbeWindow w(ignoreEnter);
    auto *edit = new QLineEdit(&w);
    QSignalSpy returnPressed(edit, &QLineEdit::returnPressed);

    // The line edit does not accept these keys, so they travel on to the window.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(edit, &press);
    QCOMPARE(w.keysSeen.contains(key), reachesWindow);

    QKeyEvent direct(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&w, &direct);
    QCOMPARE(w.keysSeen.count(key), reachesWindow ? 2 : 0);

    // Swallowing happens after the line edit had its turn.
    const bool isEnter = key == Qt::Key_Return || key == Qt::Key_Enter;
    QCOMPARE(returnPressed.count(), isEnter ? 1 : 0);
}

void TestFramelessWindow::doubleClickOnTitleTogglesMaximised()
{
    TitledWindow t = makeWindow(true);
    ProbeWindow *w = t.window.get();
    w->setContentsMargins(5, 5, 5, 5);

    doubleClick(t.titleBar, t.titleBar->mapToGlobal(QPoint(150, 15)));
    QVERIFY(w->isMaximized());
    QVERIFY(w->windowState().testFlag(Qt::WindowMaximized));
    QCOMPARE(w->contentsMargins(), QMargins(0, 0, 0, 0));

    QCoreApplication::processEvents();
    const QPoint grip = t.titleBar->mapToGlobal(QPoint(150, 15));
    QCOMPARE(QApplication::widgetAt(grip), t.titleBar);
    doubleClick(t.titleBar, grip);
    QVERIFY(!w->isMaximized());
    QCOMPARE(w->contentsMargins(), QMargins(0, 0, 0, 0));
}

void TestFramelessWindow::doubleClickIgnoredOffTitleOrWhenFixed_data()
{
    QTest::addColumn<bool>("resizable");
    QTest::addColumn<bool>("onChild");
    QTest::newRow("child of the title") << true << true;
    QTest::newRow("not resizable") << false << false;
}

void TestFramelessWindow::doubleClickIgnoredOffTitleOrWhenFixed()
{
    QFETCH(bool, resizable);
    QFETCH(bool, onChild);

    TitledWindow t = makeWindow(resizable);
    ProbeWindow *w = t.window.get();
    w->setContentsMargins(5, 5, 5, 5);
    QWidget *target = onChild ? static_cast<QWidget *>(t.titleLabel) : t.titleBar;
    const QPoint p = target->mapToGlobal(QPoint(5, 5));
    QCOMPARE(QApplication::widgetAt(p), target);

    doubleClick(target, p);
    QVERIFY(!w->isMaximized());
    QCOMPARE(w->contentsMargins(), QMargins(5, 5, 5, 5));
    QCOMPARE(w->geometry(), kStartGeometry);
}

QTEST_MAIN(TestFramelessWindow)
#include "tst_framelesswindow.moc"
