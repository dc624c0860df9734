/*
 * Paints a mark for each status and puts it on check boxes. The four icons are painted once and
 * shared by the boxes. Each box remembers in a dynamic property which mark it carries, so a
 * refresh touches only what changed.
 */
#include "sourcemarks.h"

#include <QCheckBox>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QVariant>

namespace {

constexpr int kMarkSize = 10;

QPixmap drawMark(SourceStatus status)
{
    QPixmap pixmap(kMarkSize * 2, kMarkSize * 2); // sharp on high-DPI screens
    // Set before the painter opens, which takes its scale from the pixmap: drawing uses a 10 by 10
    // square over 20 by 20 pixels.
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(sourceMarkColour(status));
    switch (status) {
    case SourceStatus::Healthy:
    case SourceStatus::Degraded:
        painter.drawEllipse(QRectF(1, 1, kMarkSize - 2, kMarkSize - 2));
        break;
    case SourceStatus::Failing:
        painter.drawEllipse(QRectF(1, 1, kMarkSize - 2, kMarkSize - 2));
        painter.setBrush(Qt::white);
        // An exclamation mark, bar from 2.5 to 5.5 and dot from 6.5 to 8, tells failing from
        // degraded without relying on colour.
        painter.drawRect(QRectF(kMarkSize / 2.0 - 0.75, 2.5, 1.5, 3));
        painter.drawRect(QRectF(kMarkSize / 2.0 - 0.75, 6.5, 1.5, 1.5));
        break;
    case SourceStatus::Paused:
        painter.drawRect(QRectF(1.5, 1, 2.5, kMarkSize - 2));
        painter.drawRect(QRectF(kMarkSize - 4, 1, 2.5, kMarkSize - 2));
        break;
    }
    return pixmap;
}

const QIcon &markIcon(SourceStatus status)
{
    // Built at the first call, since pixmaps need a running GUI application. The order must match
    // the numeric values of SourceStatus, which index it.
    static const QIcon icons[] = {QIcon(drawMark(SourceStatus::Healthy)),
                                  QIcon(drawMark(SourceStatus::Degraded)),
                                  QIcon(drawMark(SourceStatus::Failing)),
                                  QIcon(drawMark(SourceStatus::Paused))};
    return icons[int(status)];
}

} // namespace

QColor sourceMarkColour(SourceStatus status)
{
    switch (status) {
    case SourceStatus::Healthy: return QColor(0x2E, 0xA0, 0x43);
    case SourceStatus::Degraded: return QColor(0xF0, 0x9A, 0x00);
    case SourceStatus::Failing: return QColor(0xE0, 0x1B, 0x24);
    case SourceStatus::Paused: return QColor(0x60, 0x60, 0x60);
    }
    return QColor();
}

void showSourceMark(QCheckBox *box, SourceStatus status, bool asked, const QString &tooltip)
{
    if (!box)
        return;
    // Empty stands for no mark and is also what an unset property reads as, so a box never marked
    // is left alone.
    const QString kind = asked ? statusLabel(status) : QString();
    // Repainting only on change keeps the once-a-second refresh cheap.
    if (box->property("healthMark").toString() != kind) {
        box->setProperty("healthMark", kind);
        box->setIconSize(QSize(kMarkSize, kMarkSize));
        box->setIcon(asked ? markIcon(status) : QIcon());
    }
    if (box->toolTip() != tooltip)
        box->setToolTip(tooltip);
}
