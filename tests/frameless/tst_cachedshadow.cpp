#include "cachedshadow.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

const qreal kBlur = 8.0;
const QPointF kOffset(0.0, 1.0);
const QColor kColour(0, 0, 0, 180);
const int kMargin = 16;
const QSize kWindowSize(260, 200);
// The shadow image reaches this far past the panel on every side (the
// offset adds one row below and takes one away above).
const int kReach = 8;

template <typename Base>
class Counting : public Base
{
public:
    using Base::Base;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        ++paints;
        Base::paintEvent(event);
    }
};

// Collects where a widget was repainted.
class PaintedRegion : public QObject
{
public:
    QRegion region;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            region += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

enum class Shadow { Effect, Cached };

// A translucent frameless window whose margins hold the shadow of its one
// panel, as in the main window; the panel holds a label and a sibling.
struct Scene
{
    std::unique_ptr<QWidget> window;
    QWidget *panel = nullptr;
    Counting<QLabel> *label = nullptr;
    Counting<QWidget> *sibling = nullptr;
    CachedShadow *shadow = nullptr;
};

QString panelStyle(int borderRadius)
{
    return QStringLiteral("#panel{background: rgb(120, 130, 140); border-radius: %1px;}")
        .arg(borderRadius);
}

Scene makeScene(Shadow kind, int borderRadius = 2)
{
    Scene scene;
    scene.window = std::make_unique<QWidget>();
    QWidget *window = scene.window.get();
    window->setWindowFlags(Qt::FramelessWindowHint);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setStyleSheet(panelStyle(borderRadius));
    window->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    auto *outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);

    scene.panel = new QWidget;
    scene.panel->setObjectName(QStringLiteral("panel"));
    outer->addWidget(scene.panel);
    auto *inner = new QVBoxLayout(scene.panel);
    scene.label = new Counting<QLabel>(QStringLiteral("line"));
    scene.sibling = new Counting<QWidget>;
    scene.sibling->setMinimumHeight(40);
    inner->addWidget(scene.label);
    inner->addWidget(scene.sibling);

    if (kind == Shadow::Effect) {
        auto *effect = new QGraphicsDropShadowEffect(window);
        effect->setBlurRadius(kBlur);
        effect->setOffset(kOffset);
        effect->setColor(kColour);
        scene.panel->setGraphicsEffect(effect);
    } else {
        scene.shadow = CachedShadow::install(scene.panel, kBlur, kOffset, kColour);
    }

    window->resize(kWindowSize);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("window not exposed");
    return scene;
}

QImage grabAlpha(QWidget *window)
{
    return window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Chebyshev distance of p from rect; 0 inside.
int distanceFrom(const QRect &rect, QPoint p)
{
    const int dx = std::max({rect.left() - p.x(), p.x() - rect.right(), 0});
    const int dy = std::max({rect.top() - p.y(), p.y() - rect.bottom(), 0});
    return std::max(dx, dy);
}

int alphaAt(const QImage &image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}

} // namespace

class TestCachedShadow : public QObject
{
    Q_OBJECT

private slots:
    void blurFadesWithinRadius_data();
    void blurFadesWithinRadius();
    void blurKeepsColourAndSymmetry();
    void blurOfLongEdgesMatchesFullBlur_data();
    void blurOfLongEdgesMatchesFullBlur();
    void installNeedsParent();
    void looksLikeDropShadowEffect_data();
    void looksLikeDropShadowEffect();
    void childUpdateRepaintsOnlyThatChild_data();
    void childUpdateRepaintsOnlyThatChild();
    void resizeRedrawsOncePerNewSize();
    void moveKeepsImageAndShadowFollows();
    void moveInsideWindowRepaintsOldShadow();
    void styleChangeRedrawsSilhouette();
    void hiddenOrCoveringPanelGetsNoShadow();
};

void TestCachedShadow::blurFadesWithinRadius_data()
{
    QTest::addColumn<qreal>("radius");
    QTest::newRow("3") << qreal(3);
    QTest::newRow("8") << qreal(8);
    QTest::newRow("15") << qreal(15);
}

// Past a long straight edge an opaque shape fades to at most 2/255 at
// radius pixels, is still visible at half of it, and keeps full strength
// deep inside.
void TestCachedShadow::blurFadesWithinRadius()
{
    QFETCH(qreal, radius);
    const int pad = 2 * int(radius) + 4;
    QImage shape(200 + 2 * pad, 120 + 2 * pad, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    const QRect body(pad, pad, 200, 120);
    for (int y = body.top(); y <= body.bottom(); ++y)
        for (int x = body.left(); x <= body.right(); ++x)
            shape.setPixel(x, y, qRgba(0, 0, 0, 255));

    const QImage blurred = shadow::blurredSilhouette(shape, radius, QColor(0, 0, 0, 255));
    QCOMPARE(blurred.size(), shape.size());
    const int midY = body.center().y();
    const int r = int(radius);

    QVERIFY(alphaAt(blurred, body.right() + r, midY) <= 2);
    QVERIFY(alphaAt(blurred, body.left() - r, midY) <= 2);
    QVERIFY(alphaAt(blurred, body.center().x(), body.bottom() + r) <= 2);
    QVERIFY(alphaAt(blurred, body.right() + r / 2, midY) > 2);
    QVERIFY(alphaAt(blurred, body.right(), midY) < 255);
    QCOMPARE(alphaAt(blurred, body.center().x(), midY), 255);
    QCOMPARE(alphaAt(blurred, 0, 0), 0);
}

void TestCachedShadow::blurKeepsColourAndSymmetry()
{
    QImage shape(41, 41, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    shape.setPixel(20, 20, qRgba(255, 255, 255, 255));
    const QColor red(255, 0, 0, 128);

    const QImage blurred = shadow::blurredSilhouette(shape, 6, red);
    const int a = alphaAt(blurred, 20, 20);
    QVERIFY(a > 0);
    // Premultiplied: red follows alpha, the other channels stay empty.
    for (int d = 0; d <= 6; ++d) {
        const QRgb p = blurred.pixel(20 + d, 20);
        QVERIFY(qAbs(qRed(p) - qAlpha(p)) <= 1);
        QCOMPARE(qGreen(p), 0);
        QCOMPARE(qBlue(p), 0);
        QVERIFY(qAbs(alphaAt(blurred, 20 + d, 20) - alphaAt(blurred, 20 - d, 20)) <= 1);
        QVERIFY(qAbs(alphaAt(blurred, 20, 20 + d) - alphaAt(blurred, 20, 20 - d)) <= 1);
        QVERIFY(qAbs(alphaAt(blurred, 20 + d, 20) - alphaAt(blurred, 20, 20 + d)) <= 1);
    }

    // No radius: the shape's alpha scaled by the colour's.
    const QImage sharp = shadow::blurredSilhouette(shape, 0, red);
    QCOMPARE(alphaAt(sharp, 20, 20), 128);
    QCOMPARE(alphaAt(sharp, 21, 20), 0);
}

void TestCachedShadow::blurOfLongEdgesMatchesFullBlur_data()
{
    QTest::addColumn<int>("cornerRadius");
    QTest::addColumn<qreal>("blurRadius");
    QTest::newRow("square, 8") << 0 << qreal(8);
    QTest::newRow("round 12, 8") << 12 << qreal(8);
    QTest::newRow("round 4, 2.5") << 4 << qreal(2.5);
}

// Straight edges are blurred once and stretched. A pinhole in the middle
// makes every row and column differ, so the whole image is blurred: away
// from the hole both must agree exactly.
void TestCachedShadow::blurOfLongEdgesMatchesFullBlur()
{
    QFETCH(int, cornerRadius);
    QFETCH(qreal, blurRadius);
    QImage shape(400, 300, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRectF(20, 21, 360, 260), cornerRadius, cornerRadius);
    }
    QImage pierced = shape;
    const QPoint hole(200, 150);
    pierced.setPixel(hole, 0);

    const QImage stretched = shadow::blurredSilhouette(shape, blurRadius, kColour);
    const QImage full = shadow::blurredSilhouette(pierced, blurRadius, kColour);
    QCOMPARE(stretched.size(), shape.size());
    QVERIFY(alphaAt(full, hole.x(), hole.y()) < alphaAt(stretched, hole.x(), hole.y()));
    const int reach = int(3 * blurRadius) + 2;
    for (int y = 0; y < shape.height(); ++y)
        for (int x = 0; x < shape.width(); ++x)
            if (distanceFrom(QRect(hole, QSize(1, 1)), QPoint(x, y)) > reach)
                QCOMPARE(stretched.pixel(x, y), full.pixel(x, y));
}

void TestCachedShadow::installNeedsParent()
{
    QWidget orphan;
    QVERIFY(!CachedShadow::install(&orphan, kBlur, kOffset, kColour));
    QVERIFY(!CachedShadow::install(nullptr, kBlur, kOffset, kColour));

    // The shadow goes with its panel; the parent must not keep filtering
    // through a deleted object.
    QWidget parent;
    auto *panel = new QWidget(&parent);
    QPointer<CachedShadow> shadow = CachedShadow::install(panel, kBlur, kOffset, kColour);
    QVERIFY(shadow);
    delete panel;
    QVERIFY(!shadow);
    parent.grab();
}

void TestCachedShadow::looksLikeDropShadowEffect_data()
{
    QTest::addColumn<int>("borderRadius");
    QTest::newRow("square") << 0;
    QTest::newRow("main window's 2px") << 2;
    QTest::newRow("round 12px") << 12;
}

// Every pixel of the margin is compared with what the graphics effect
// paints for the same settings.
void TestCachedShadow::looksLikeDropShadowEffect()
{
    QFETCH(int, borderRadius);
    Scene effect = makeScene(Shadow::Effect, borderRadius);
    Scene cached = makeScene(Shadow::Cached, borderRadius);
    const QImage expected = grabAlpha(effect.window.get());
    const QImage actual = grabAlpha(cached.window.get());
    QCOMPARE(actual.size(), expected.size());
    const QRect panel = cached.panel->geometry();
    QCOMPARE(panel, QRect(QPoint(kMargin, kMargin), kWindowSize - QSize(2, 2) * kMargin));

    // Worst difference anywhere; the mean over the margin, where the
    // shadow is.
    int worst = 0;
    long marginTotal = 0;
    int marginPixels = 0;
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const QPoint p(x, y);
            const int a = alphaAt(actual, x, y);
            const int diff = qAbs(a - alphaAt(expected, x, y));
            worst = std::max(worst, diff);
            const int distance = distanceFrom(panel, p);
            if (distance > 0 && distance <= kReach + 1) {
                marginTotal += diff;
                ++marginPixels;
            }
            if (distance > kReach + 1)
                QVERIFY2(a == 0, qPrintable(QStringLiteral("shadow at %1,%2").arg(x).arg(y)));
        }
    }
    const double marginMean = double(marginTotal) / marginPixels;
    QVERIFY2(worst <= 8, qPrintable(QString::number(worst)));
    QVERIFY2(marginMean < 1.5, qPrintable(QString::number(marginMean)));

    // Below the middle of the panel: strong at the edge, falling off.
    const int x = panel.center().x();
    QVERIFY(alphaAt(actual, x, panel.bottom() + 1) > 90);
    for (int y = panel.bottom() + 2; y <= panel.bottom() + kReach + 1; ++y)
        QVERIFY(alphaAt(actual, x, y) <= alphaAt(actual, x, y - 1));
    QVERIFY(alphaAt(actual, x, panel.bottom() + 4) > 10);
    // The offset puts more shadow below than above.
    QVERIFY(alphaAt(actual, x, panel.bottom() + 2) > alphaAt(actual, x, panel.top() - 2));
    QCOMPARE(cached.shadow->renders(), 1);
}

void TestCachedShadow::childUpdateRepaintsOnlyThatChild_data()
{
    QTest::addColumn<bool>("useCache");
    QTest::newRow("graphics effect repaints the panel") << false;
    QTest::newRow("cached shadow repaints the child") << true;
}

void TestCachedShadow::childUpdateRepaintsOnlyThatChild()
{
    QFETCH(bool, useCache);
    Scene scene = makeScene(useCache ? Shadow::Cached : Shadow::Effect);
    QApplication::processEvents();
    const int siblingBefore = scene.sibling->paints;

    for (int i = 0; i < 100; ++i) {
        const int labelBefore = scene.label->paints;
        scene.label->setText(QStringLiteral("line %1").arg(i));
        QTRY_VERIFY(scene.label->paints > labelBefore);
    }

    const int siblingRepaints = scene.sibling->paints - siblingBefore;
    if (useCache) {
        QVERIFY2(siblingRepaints <= 2, qPrintable(QString::number(siblingRepaints)));
        QCOMPARE(scene.shadow->renders(), 1);
        // And the shadow is still there.
        const QImage image = grabAlpha(scene.window.get());
        QVERIFY(alphaAt(image, scene.panel->geometry().center().x(),
                        scene.panel->geometry().bottom() + 1) > 90);
    } else {
        // The control: through the effect every line redraws the sibling.
        QVERIFY2(siblingRepaints >= 100, qPrintable(QString::number(siblingRepaints)));
    }
}

void TestCachedShadow::resizeRedrawsOncePerNewSize()
{
    Scene scene = makeScene(Shadow::Cached);
    QWidget *window = scene.window.get();
    window->repaint();
    QCOMPARE(scene.shadow->renders(), 1);
    QCOMPARE(scene.shadow->image().size(), scene.panel->size() + QSize(2, 2) * kReach);

    const QList<QSize> sizes = {QSize(300, 220), QSize(180, 150), kWindowSize};
    int expected = 1;
    for (const QSize &size : sizes) {
        window->resize(size);
        QCOMPARE(scene.panel->size(), size - QSize(2, 2) * kMargin);
        window->repaint();
        ++expected;
        QCOMPARE(scene.shadow->renders(), expected);
        QCOMPARE(scene.shadow->image().size(), scene.panel->size() + QSize(2, 2) * kReach);
        window->repaint();
        window->update();
        QApplication::processEvents();
        QCOMPARE(scene.shadow->renders(), expected);
    }

    // Sizes passed through between two paints cost nothing.
    window->resize(320, 240);
    window->resize(330, 250);
    window->resize(340, 260);
    window->repaint();
    QCOMPARE(scene.shadow->renders(), expected + 1);

    const QImage image = grabAlpha(window);
    QVERIFY(alphaAt(image, scene.panel->geometry().center().x(),
                    scene.panel->geometry().bottom() + 1) > 90);
}

void TestCachedShadow::moveKeepsImageAndShadowFollows()
{
    Scene scene = makeScene(Shadow::Cached);
    QWidget *window = scene.window.get();
    window->repaint();
    const QRect before = scene.panel->geometry();
    const QImage first = grabAlpha(window);

    // Wider margins on the left and top with a window grown by as much: the
    // panel moves and keeps its size.
    window->setContentsMargins(kMargin + 20, kMargin + 20, kMargin, kMargin);
    window->resize(kWindowSize + QSize(20, 20));
    window->layout()->activate();
    const QRect after = scene.panel->geometry();
    QCOMPARE(after.size(), before.size());
    QCOMPARE(after.topLeft(), before.topLeft() + QPoint(20, 20));

    window->repaint();
    QCOMPARE(scene.shadow->renders(), 1);
    const QImage second = grabAlpha(window);
    for (int d = 1; d <= kReach; ++d) {
        QCOMPARE(alphaAt(second, after.center().x(), after.bottom() + d),
                 alphaAt(first, before.center().x(), before.bottom() + d));
        QCOMPARE(alphaAt(second, after.left() - d, after.center().y()),
                 alphaAt(first, before.left() - d, before.center().y()));
    }
    // Where the old shadow's top edge was is clear now.
    QCOMPARE(alphaAt(second, after.center().x(), before.top() - 2), 0);
}

// Only the panel moves, the window keeps its size: the parent repaints the
// panel's old area by itself, the rest of the old shadow must be asked for.
// (The offscreen backing store never clears translucent areas, so what is
// shown cannot be read back; the repainted region is checked instead.)
void TestCachedShadow::moveInsideWindowRepaintsOldShadow()
{
    Scene scene = makeScene(Shadow::Cached);
    QWidget *window = scene.window.get();
    window->repaint();
    const QRect before = scene.panel->geometry();
    const QRect oldShadow = scene.shadow->shadowRect();
    QCOMPARE(oldShadow, before.translated(kOffset.toPoint()).adjusted(-kReach, -kReach, kReach, kReach));

    PaintedRegion painted;
    window->installEventFilter(&painted);
    // Moved by hand: new margins would repaint the whole window.
    scene.panel->move(before.topLeft() + QPoint(6, 6));
    QCOMPARE(scene.panel->geometry(), before.translated(6, 6));
    const QRect newShadow = scene.shadow->shadowRect();
    QCOMPARE(newShadow, oldShadow.translated(6, 6));

    QTRY_VERIFY((QRegion(oldShadow) - painted.region).isEmpty());
    QTRY_VERIFY((QRegion(newShadow) - scene.panel->geometry() - painted.region).isEmpty());
    QCOMPARE(scene.shadow->renders(), 1);
}

void TestCachedShadow::styleChangeRedrawsSilhouette()
{
    Scene scene = makeScene(Shadow::Cached, 0);
    QWidget *window = scene.window.get();
    const QRect panel = scene.panel->geometry();
    const QPoint corner = panel.bottomRight() + QPoint(1, 1);
    const int squareCorner = alphaAt(grabAlpha(window), corner.x(), corner.y());
    QCOMPARE(scene.shadow->renders(), 1);

    window->setStyleSheet(panelStyle(12));
    window->repaint();
    QCOMPARE(scene.shadow->renders(), 2);
    const QImage rounded = grabAlpha(window);
    // A round corner casts less shadow past its corner point; straight
    // edges keep theirs.
    QVERIFY(alphaAt(rounded, corner.x(), corner.y()) + 20 < squareCorner);
    QVERIFY(alphaAt(rounded, panel.center().x(), panel.bottom() + 1) > 90);
}

void TestCachedShadow::hiddenOrCoveringPanelGetsNoShadow()
{
    Scene scene = makeScene(Shadow::Cached, 12);
    QWidget *window = scene.window.get();
    const QRect panel = scene.panel->geometry();
    QVERIFY(alphaAt(grabAlpha(window), panel.center().x(), panel.bottom() + 1) > 0);

    scene.panel->hide();
    window->repaint();
    const QImage empty = grabAlpha(window);
    for (int y = 0; y < empty.height(); ++y)
        for (int x = 0; x < empty.width(); ++x)
            QCOMPARE(alphaAt(empty, x, y), 0);

    // Maximised: no margins, the panel covers the window. The shadow would
    // show only in the panel's transparent corners, and is not redrawn at
    // the new size.
    scene.panel->show();
    window->setContentsMargins(0, 0, 0, 0);
    window->layout()->activate();
    QCOMPARE(scene.panel->geometry(), window->rect());
    window->repaint();
    QCOMPARE(scene.shadow->renders(), 1);
    QCOMPARE(alphaAt(grabAlpha(window), 0, 0), 0);
}

QTEST_MAIN(TestCachedShadow)
#include "tst_cachedshadow.moc"
