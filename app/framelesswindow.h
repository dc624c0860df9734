#pragma once

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QList>
#include <QMargins>
#include <QMouseEvent>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace frameless {

// Where the pointer is relative to the window's grip zones. The numbers are
// stored as plain ints by the window.
enum HitRegion : int {
    Top = 0,
    Bottom = 1,
    Left = 2,
    Right = 3,
    TopLeft = 4,
    BottomLeft = 5,
    BottomRight = 6,
    TopRight = 7,
    None = 8,
};

// globalRect is the window rectangle already inset by the hit margins, in
// screen coordinates; right() and bottom() are the last pixels inside. Each
// zone is borderWidth + 1 pixels deep, and corners win over sides.
inline HitRegion hitTest(const QRect &globalRect, QPoint p, int borderWidth)
{
    const int x = p.x();
    const int y = p.y();
    const bool nearLeft = x >= globalRect.left() && x <= globalRect.left() + borderWidth;
    const bool nearRight = x >= globalRect.right() - borderWidth && x <= globalRect.right();
    const bool nearTop = y >= globalRect.top() && y <= globalRect.top() + borderWidth;
    const bool nearBottom = y >= globalRect.bottom() - borderWidth && y <= globalRect.bottom();

    if (nearLeft && nearTop)
        return TopLeft;
    if (nearRight && nearBottom)
        return BottomRight;
    if (nearLeft && nearBottom)
        return BottomLeft;
    if (nearRight && nearTop)
        return TopRight;
    if (nearLeft)
        return Left;
    if (nearRight)
        return Right;
    if (nearTop)
        return Top;
    if (nearBottom)
        return Bottom;
    return None;
}

// The window's new screen rectangle while an edge or corner is dragged to p.
// The left and top sides stop before the window would get narrower (lower)
// than the minimum; the right and bottom sides land one pixel short of the
// pointer, but never so far that the window would shrink below its minimum
// (or vanish altogether when it has none).
inline QRect resizedGeometry(QRect current, HitRegion region, QPoint p, QSize minimum)
{
    int left = current.left();
    int top = current.top();
    int right = current.right();
    int bottom = current.bottom();

    const bool movesLeft = region == Left || region == TopLeft || region == BottomLeft;
    const bool movesTop = region == Top || region == TopLeft || region == TopRight;
    const bool movesRight = region == Right || region == TopRight || region == BottomRight;
    const bool movesBottom = region == Bottom || region == BottomLeft || region == BottomRight;

    if (movesLeft && right - p.x() > minimum.width())
        left = p.x();
    if (movesTop && bottom - p.y() > minimum.height())
        top = p.y();
    if (movesRight)
        right = std::max(p.x() - 1, left + std::max(minimum.width(), 1) - 1);
    if (movesBottom)
        bottom = std::max(p.y() - 1, top + std::max(minimum.height(), 1) - 1);

    return QRect(QPoint(left, top), QPoint(right, bottom));
}

inline Qt::CursorShape cursorFor(int region)
{
    switch (region) {
    case Top:
    case Bottom:
        return Qt::SizeVerCursor;
    case Left:
    case Right:
        return Qt::SizeHorCursor;
    case TopLeft:
    case BottomRight:
        return Qt::SizeFDiagCursor;
    case BottomLeft:
    case TopRight:
        return Qt::SizeBDiagCursor;
    default:
        return Qt::ArrowCursor;
    }
}

// True for the first caller in the process only: mouse tracking is switched
// on once, by whichever frameless window paints first.
inline bool claimFirstPaint()
{
    static bool claimed = false;
    if (claimed)
        return false;
    claimed = true;
    return true;
}

inline bool pointOnAnyAvailableArea(QPoint p)
{
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().contains(p))
            return true;
    }
    return false;
}

} // namespace frameless

// A top-level widget without a system frame that brings back what the frame
// gave: moving by dragging "title" widgets, resizing by the edges and
// corners, and maximise/restore by double-clicking a title widget. All of it
// runs in an event filter the window installs on itself.
template <typename Base>
class FramelessWindow : public Base
{
public:
    using HitRegion = frameless::HitRegion;

    FramelessWindow(bool translucentBackground, QWidget *parent, bool swallowEnterKeys)
        : Base(parent)
        , ignoreEnterKeys(swallowEnterKeys)
    {
        borderWidth = int(4 * this->devicePixelRatioF());
        this->installEventFilter(this);
        this->setWindowFlags(this->windowFlags() | Qt::FramelessWindowHint);
        if (translucentBackground)
            this->setAttribute(Qt::WA_TranslucentBackground);
    }

    // Only a widget that is itself under the pointer acts as a title; its
    // children (the buttons of a title bar, say) do not.
    void setTitleWidgets(const QList<QWidget *> &widgets) { titleWidgets = widgets; }
    void setResizable(bool on) { resizable = on; }
    bool isResizable() const { return resizable; }
    void setHitMargins(const QMargins &margins) { hitMargins = margins; }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            handlePress(static_cast<QMouseEvent *>(event));
            break;
        case QEvent::MouseMove:
            handleMove(static_cast<QMouseEvent *>(event));
            break;
        case QEvent::MouseButtonRelease:
            handleRelease();
            break;
        case QEvent::MouseButtonDblClick:
            handleDoubleClick(static_cast<QMouseEvent *>(event));
            break;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (ignoreEnterKeys && (key == Qt::Key_Enter || key == Qt::Key_Return))
                return true;
            break;
        }
        case QEvent::Paint:
            if (frameless::claimFirstPaint())
                enableMouseTracking();
            break;
        case QEvent::Move:
            if (pressed)
                onMoving(this->pos());
            break;
        default:
            break;
        }
        return Base::eventFilter(watched, event);
    }

protected:
    virtual void onResizing(QRect) {}
    virtual void onResized(QRect) {}
    virtual void onMoving(QPoint) {}
    virtual void onMoved(QPoint) {}

    bool ignoreEnterKeys;
    bool pressed = false;
    bool resizable = false;
    bool useSystemMove = true;
    bool systemMoving = false;
    int region = frameless::None;
    int borderWidth = 4;
    QPoint dragOffset;
    QRect pressGeometry;
    QMargins hitMargins;
    QList<QWidget *> titleWidgets;

private:
    static QPoint pointerOf(const QMouseEvent *event) { return event->screenPos().toPoint(); }

    QRect globalRect(const QRect &local) const
    {
        return QRect(this->mapToGlobal(local.topLeft()), this->mapToGlobal(local.bottomRight()));
    }

    bool isTitleWidgetAt(QPoint p) const
    {
        QWidget *under = QApplication::widgetAt(p);
        return under && titleWidgets.contains(under);
    }

    void updateHitRegion(QPoint p)
    {
        if (!resizable)
            return;
        region = frameless::hitTest(globalRect(this->rect().marginsRemoved(hitMargins)), p,
                                    borderWidth);
        this->setCursor(frameless::cursorFor(region));
    }

    void handlePress(QMouseEvent *event)
    {
        pressGeometry = this->geometry();
        if (event->button() != Qt::LeftButton)
            return;
        if (region != frameless::None) {
            pressed = true;
            this->grabMouse();
            return;
        }
        const QPoint p = pointerOf(event);
        if (!isTitleWidgetAt(p))
            return;
        pressed = true;
        dragOffset = p - this->pos();
        // A stale answer from an earlier press must not stop manual moving.
        systemMoving = false;
        if (useSystemMove) {
            if (QWindow *window = this->windowHandle())
                systemMoving = window->startSystemMove();
        }
    }

    void handleMove(QMouseEvent *event)
    {
        const QPoint p = pointerOf(event);
        if (!pressed) {
            updateHitRegion(p);
            return;
        }
        if (!frameless::pointOnAnyAvailableArea(p)) {
            event->ignore();
            return;
        }
        if (region == frameless::None) {
            if (!systemMoving)
                this->move(p - dragOffset);
            event->accept();
            return;
        }
        const QRect geometry = frameless::resizedGeometry(
            globalRect(this->rect()), HitRegion(region), p, this->minimumSize());
        this->setGeometry(geometry);
        onResizing(geometry);
    }

    void handleRelease()
    {
        pressed = false;
        systemMoving = false;
        if (region != frameless::None) {
            region = frameless::None;
            this->releaseMouse();
            this->setCursor(Qt::ArrowCursor);
        }
        if (this->geometry() != pressGeometry)
            onMoved(this->pos());
        if (this->size() != pressGeometry.size())
            onResized(this->rect());
    }

    void handleDoubleClick(QMouseEvent *event)
    {
        if (!resizable || !isTitleWidgetAt(pointerOf(event)))
            return;
        if (this->isMaximized()) {
            this->showNormal();
        } else {
            this->setContentsMargins(0, 0, 0, 0);
            this->showMaximized();
        }
    }

    // Without tracking, moves with no button held never reach the filter and
    // the hover cursor could not follow the edges.
    void enableMouseTracking()
    {
        this->setMouseTracking(true);
        const auto descendants = this->template findChildren<QWidget *>();
        for (QWidget *child : descendants)
            child->setMouseTracking(true);
    }
};
