#include "cachedshadow.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <QtMath>

#include <vector>

namespace shadow {

QImage blurredSilhouette(const QImage &shape, qreal blurRadius, const QColor &colour)
{
    const int width = shape.width();
    const int height = shape.height();
    const QImage alpha = shape.convertToFormat(QImage::Format_Alpha8);

    std::vector<float> level(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const uchar *line = alpha.constScanLine(y);
        for (int x = 0; x < width; ++x)
            level[std::size_t(y) * width + x] = line[x] / 255.0f;
    }

    // Each pass moves a running level towards the pixel by a fixed share;
    // one pass each way keeps the blur symmetric.
    if (blurRadius > 0) {
        const float keep = float(qPow(2.0 / 255.0, 1.0 / blurRadius));
        const float take = 1.0f - keep;
        for (int y = 0; y < height; ++y) {
            float *row = level.data() + std::size_t(y) * width;
            float running = 0;
            for (int x = 0; x < width; ++x)
                row[x] = running += take * (row[x] - running);
            for (int x = width - 1; x >= 0; --x)
                row[x] = running += take * (row[x] - running);
        }
        // Columns a whole row at a time, which walks memory in order.
        std::vector<float> running(std::size_t(width), 0.0f);
        for (int y = 0; y < height; ++y) {
            float *row = level.data() + std::size_t(y) * width;
            for (int x = 0; x < width; ++x)
                row[x] = running[x] += take * (row[x] - running[x]);
        }
        for (int y = height - 1; y >= 0; --y) {
            float *row = level.data() + std::size_t(y) * width;
            for (int x = 0; x < width; ++x)
                row[x] = running[x] += take * (row[x] - running[x]);
        }
    }

    const QRgb premultiplied = qPremultiply(colour.rgba());
    QImage result(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(result.scanLine(y));
        const float *row = level.data() + std::size_t(y) * width;
        for (int x = 0; x < width; ++x) {
            const float a = qBound(0.0f, row[x], 1.0f);
            auto scaled = [a](int channel) { return int(channel * a + 0.5f); };
            line[x] = qRgba(scaled(qRed(premultiplied)), scaled(qGreen(premultiplied)),
                            scaled(qBlue(premultiplied)), scaled(qAlpha(premultiplied)));
        }
    }
    return result;
}

} // namespace shadow

CachedShadow *CachedShadow::install(QWidget *panel, qreal blurRadius, QPointF offset,
                                    const QColor &colour)
{
    if (!panel || !panel->parentWidget())
        return nullptr;
    return new CachedShadow(panel, blurRadius, offset, colour);
}

CachedShadow::CachedShadow(QWidget *panel, qreal blurRadius, QPointF offset,
                           const QColor &colour)
    : QObject(panel)
    , panel(panel)
    , host(panel->parentWidget())
    , blurRadius(qMax<qreal>(0, blurRadius))
    , offset(offset)
    , colour(colour)
    , lastGeometry(panel->geometry())
{
    panel->installEventFilter(this);
    host->installEventFilter(this);
    host->update(shadowRect());
}

int CachedShadow::padding() const
{
    return qCeil(blurRadius);
}

QRect CachedShadow::rectAt(const QRect &panelGeometry) const
{
    const int pad = padding();
    return QRectF(panelGeometry).translated(offset).adjusted(-pad, -pad, pad, pad).toAlignedRect();
}

QRect CachedShadow::shadowRect() const
{
    return rectAt(panel->geometry());
}

bool CachedShadow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == host) {
        if (event->type() == QEvent::Paint)
            paintOnParent(static_cast<QPaintEvent *>(event)->region());
        return false;
    }
    if (watched != panel)
        return false;

    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        // The parent repaints only the panel's own old and new area; the
        // shadow reaches beyond both.
        host->update(rectAt(lastGeometry));
        lastGeometry = panel->geometry();
        host->update(shadowRect());
        break;
    case QEvent::StyleChange:
        styleChanged = true;
        host->update(shadowRect());
        break;
    case QEvent::Show:
    case QEvent::Hide:
        host->update(shadowRect());
        break;
    default:
        break;
    }
    return false;
}

void CachedShadow::paintOnParent(const QRegion &region)
{
    if (panel->isHidden() || panel->geometry().contains(host->rect()))
        return;
    const QRect target = shadowRect();
    if (!region.intersects(target))
        return;

    const qreal ratio = host->devicePixelRatioF();
    if (cached.isNull() || styleChanged || cachedSize != panel->size() || cachedRatio != ratio)
        regenerate(panel->size(), ratio);

    // The paint event has already limited painting to the region.
    QPainter painter(host);
    painter.drawImage(target.topLeft(), cached);
}

void CachedShadow::regenerate(QSize size, qreal ratio)
{
    const QRect target = shadowRect();

    // The panel's background alone is its silhouette, rounded corners and all.
    QImage silhouette((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    silhouette.setDevicePixelRatio(ratio);
    silhouette.fill(Qt::transparent);
    panel->render(&silhouette, QPoint(), QRegion(), QWidget::RenderFlags());

    QImage canvas((QSizeF(target.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.drawImage(QPointF(panel->pos()) + offset - QPointF(target.topLeft()), silhouette);
    }

    cached = shadow::blurredSilhouette(canvas, blurRadius * ratio, colour);
    cached.setDevicePixelRatio(ratio);
    cachedSize = size;
    cachedRatio = ratio;
    styleChanged = false;
    ++renderCount;
}
