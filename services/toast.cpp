#include "toast.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>

QWidget *showToast(const QString &text, QWidget *parent, int duration,
                   const QString &fontSize, const QString &textColor,
                   const QString &background)
{
    // Parentless on purpose: the toast never joins a layout and lives on its own.
    auto *window = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool
                                            | Qt::WindowStaysOnTopHint);
    // Only the label's rounded box is visible.
    window->setAttribute(Qt::WA_TranslucentBackground);

    auto *label = new QLabel(window);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(
        QStringLiteral("QLabel{background:%1;color:%2;font:%3 SimHei;border-radius:5px;}")
            .arg(background, textColor, fontSize));
    label->setText(text);
    label->adjustSize();

    window->resize(label->width() + 50, label->height() + 50);

    if (parent) {
        window->move(parent->x() + (parent->width() - window->width()) / 2,
                     parent->y() + (parent->height() - window->height()) / 2);
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect placed = window->geometry();
        placed.moveCenter(screen->geometry().center());
        window->move(placed.topLeft());
    }

    window->show();

    auto *fade = new QPropertyAnimation(window, "windowOpacity", window);
    fade->setDuration(duration);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    // Deferred: the animation emitting finished is itself a child of the window.
    QObject::connect(fade, &QPropertyAnimation::finished, window, &QObject::deleteLater);
    fade->start();

    return window;
}
