#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QSize>

class QRegion;
class QWidget;

namespace shadow {

// Blurs the alpha channel of shape (any format; only alpha is read) with a
// two-sided exponential blur: past a straight edge of an opaque shape the
// level is below 2/255 at blurRadius pixels. The result has shape's size and
// is colour scaled by the blurred alpha; keep a margin of blurRadius around
// the shape. Long straight edges cost nothing: rows and columns that are all
// alike are blurred once and stretched back.
QImage blurredSilhouette(const QImage &shape, qreal blurRadius, const QColor &colour);

} // namespace shadow

// A drop shadow for a panel that is painted by the panel's parent from a
// cached image. A QGraphicsEffect on the panel would re-render the whole
// panel through the blur whenever any child of it changes; here a child's
// change repaints only that child, and the blur runs again only when the
// panel's size, style or the screen's pixel ratio changes.
//
// The shadow follows the panel's own background (so rounded corners from a
// style sheet's border-radius), not its children, and is drawn in the
// parent's paint event, after the parent's background and before the panel.
// A panel that covers all of its parent (a maximised frameless window with
// no margins) gets no shadow.
class CachedShadow : public QObject
{
    Q_OBJECT

public:
    // The shadow belongs to the panel and goes with it. The panel must have
    // a parent widget; it returns nullptr otherwise.
    static CachedShadow *install(QWidget *panel, qreal blurRadius, QPointF offset,
                                 const QColor &colour);

    const QImage &image() const { return cached; }
    int renders() const { return renderCount; }

    // Where the shadow falls, in the parent's coordinates.
    QRect shadowRect() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    CachedShadow(QWidget *shadowed, qreal radius, QPointF shift, const QColor &shadowColour);

    int padding() const;
    QRect rectAt(const QRect &panelGeometry) const;
    void paintOnParent(const QRegion &region);
    void regenerate(QSize size, qreal ratio);

    QWidget *panel;
    QWidget *host;
    const qreal blurRadius;
    const QPointF offset;
    const QColor colour;

    QImage cached;
    QSize cachedSize;
    qreal cachedRatio = 0;
    bool styleChanged = false;
    int renderCount = 0;
    QRect lastGeometry;
};
