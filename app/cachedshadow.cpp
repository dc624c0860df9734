#include "cachedshadow.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <QtMath>

#include <algorithm>
#include <cstring>
#include <vector>

namespace shadow {

namespace {

// Runs the blur down and back up the columns of a rows x columns buffer.
// Each step moves a running level towards the pixel by a fixed share; one
// pass each way keeps the blur symmetric. A whole row is done at a time, so
// memory is walked in order and the steps of a row run side by side.
void blurColumns(std::vector<float> &level, int rows, int columns, float take)
{
    std::vector<float> running(std::size_t(columns), 0.0f);
    float *run = running.data();
    for (int y = 0; y < rows; ++y) {
        float *row = level.data() + std::size_t(y) * columns;
        for (int x = 0; x < columns; ++x)
            row[x] = run[x] += take * (row[x] - run[x]);
    }
    for (int y = rows - 1; y >= 0; --y) {
        float *row = level.data() + std::size_t(y) * columns;
        for (int x = 0; x < columns; ++x)
            row[x] = run[x] += take * (row[x] - run[x]);
    }
}

std::vector<float> transposed(const std::vector<float> &level, int rows, int columns)
{
    std::vector<float> result(level.size());
    const int tile = 32;
    for (int y0 = 0; y0 < rows; y0 += tile)
        for (int x0 = 0; x0 < columns; x0 += tile)
            for (int y = y0; y < std::min(y0 + tile, rows); ++y)
                for (int x = x0; x < std::min(x0 + tile, columns); ++x)
                    result[std::size_t(x) * rows + y] = level[std::size_t(y) * columns + x];
    return result;
}

// Blurs every pixel of alpha (Alpha8) and colours the result.
QImage blurEvery(const QImage &alpha, qreal blurRadius, const QColor &colour)
{
    const int width = alpha.width();
    const int height = alpha.height();
    std::vector<float> level(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const uchar *line = alpha.constScanLine(y);
        float *row = level.data() + std::size_t(y) * width;
        for (int x = 0; x < width; ++x)
            row[x] = line[x] * (1.0f / 255.0f);
    }

    if (blurRadius > 0) {
        // A fully opaque pixel fades to 2/255 at blurRadius pixels.
        const float take = 1.0f - float(qPow(2.0 / 255.0, 1.0 / blurRadius));
        // Along the rows as columns of the transposed image, then down.
        std::vector<float> across = transposed(level, height, width);
        blurColumns(across, width, height, take);
        level = transposed(across, width, height);
        blurColumns(level, height, width, take);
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

// Rows (or columns) [from, from + size) that are all alike and far enough
// from anything else that the blur turns them all into the same thing: they
// are left out of the blur and filled in again from the one before.
struct Cut
{
    int from;
    int size;

    static Cut between(int first, int last, int reach, int length)
    {
        const int from = first + reach;
        const int size = last + 1 - reach - from;
        return size > 0 ? Cut{from, size} : Cut{length, 0};
    }
    int toShort(int i) const { return i < from ? i : (i < from + size ? from - 1 : i - size); }
    int toLong(int i) const { return i < from ? i : i + size; }
};

// Around the middle column, the columns every row keeps constant.
Cut columnCut(const QImage &alpha, int reach)
{
    const int middle = alpha.width() / 2;
    int left = 0;
    int right = alpha.width() - 1;
    for (int y = 0; y < alpha.height(); ++y) {
        const uchar *line = alpha.constScanLine(y);
        const uchar value = line[middle];
        int l = middle;
        while (l > left && line[l - 1] == value)
            --l;
        int r = middle;
        while (r < right && line[r + 1] == value)
            ++r;
        left = l;
        right = r;
    }
    return Cut::between(left, right, reach, alpha.width());
}

// Around the middle row, the rows equal to it.
Cut rowCut(const QImage &alpha, int reach)
{
    const int middle = alpha.height() / 2;
    const uchar *centre = alpha.constScanLine(middle);
    const std::size_t bytes = std::size_t(alpha.width());
    int top = middle;
    while (top > 0 && std::memcmp(alpha.constScanLine(top - 1), centre, bytes) == 0)
        --top;
    int bottom = middle;
    while (bottom < alpha.height() - 1
           && std::memcmp(alpha.constScanLine(bottom + 1), centre, bytes) == 0)
        ++bottom;
    return Cut::between(top, bottom, reach, alpha.height());
}

} // namespace

QImage blurredSilhouette(const QImage &shape, qreal blurRadius, const QColor &colour)
{
    if (shape.isNull())
        return QImage();
    const QImage alpha = shape.convertToFormat(QImage::Format_Alpha8);

    // A panel's silhouette is mostly straight edges: blurring one corner of
    // each kind and stretching the result costs the same at any size. The
    // blur's influence is below rounding beyond three times its radius.
    const int reach = qCeil(3 * qMax<qreal>(blurRadius, 0)) + 1;
    const Cut across = columnCut(alpha, reach);
    const Cut down = rowCut(alpha, reach);
    if (across.size == 0 && down.size == 0)
        return blurEvery(alpha, blurRadius, colour);

    QImage shortened(alpha.width() - across.size, alpha.height() - down.size,
                     QImage::Format_Alpha8);
    for (int y = 0; y < shortened.height(); ++y) {
        const uchar *from = alpha.constScanLine(down.toLong(y));
        uchar *to = shortened.scanLine(y);
        std::memcpy(to, from, std::size_t(across.from));
        std::memcpy(to + across.from, from + across.from + across.size,
                    std::size_t(shortened.width() - across.from));
    }
    const QImage blurred = blurEvery(shortened, blurRadius, colour);

    QImage result(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < result.height(); ++y) {
        const auto *from = reinterpret_cast<const QRgb *>(blurred.constScanLine(down.toShort(y)));
        auto *to = reinterpret_cast<QRgb *>(result.scanLine(y));
        std::copy(from, from + across.from, to);
        std::fill(to + across.from, to + across.from + across.size, from[across.from - 1]);
        std::copy(from + across.from, from + blurred.width(), to + across.from + across.size);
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

CachedShadow::CachedShadow(QWidget *shadowed, qreal radius, QPointF shift,
                           const QColor &shadowColour)
    : QObject(shadowed)
    , panel(shadowed)
    , host(shadowed->parentWidget())
    , blurRadius(qMax<qreal>(0, radius))
    , offset(shift)
    , colour(shadowColour)
    , lastGeometry(shadowed->geometry())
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
