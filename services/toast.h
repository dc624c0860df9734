#pragma once

#include <QString>

class QWidget;

// Shows text in a frameless, always-on-top window that fades out over
// duration milliseconds and then destroys itself. The window is centred over
// parent, or on the primary screen when parent is null. It is never wider
// than parent (and never wider than the screen): a longer text wraps, a
// path or any other long run without spaces included. Returns the window,
// which is only valid until the fade has ended.
QWidget *showToast(const QString &text, QWidget *parent, int duration,
                   const QString &fontSize, const QString &textColor,
                   const QString &background);
