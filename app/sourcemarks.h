#pragma once

#include "sourcehealth.h"

#include <QColor>
#include <QString>

class QCheckBox;

// The colour of a status's mark; the source chart uses the same.
QColor sourceMarkColour(SourceStatus status);

// Puts a small coloured mark on a source's check box (green healthy, amber
// degraded, red failing, grey pause bars for paused) and its figures in
// the tooltip. A source not asked since start-up carries no mark.
void showSourceMark(QCheckBox *box, SourceStatus status, bool asked, const QString &tooltip);
