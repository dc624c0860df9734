#include "toast.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTextDocument>
#include <QWidget>

namespace {

// The toast window's margin around the label, both sides together.
constexpr int kMargin = 50;

// The widest the toast may be: its parent's width, and never more than the
// screen it is shown on.
int widestToast(const QWidget *parent)
{
    int widest = QWIDGETSIZE_MAX;
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen)
        widest = screen->availableGeometry().width();
    if (parent)
        widest = qMin(widest, parent->width());
    return widest;
}

// Plain text with a zero-width space after every character of each word
// wider than `width`, so that the label may break a long path anywhere.
// Words that fit keep breaking at their spaces only.
QString breakableText(const QString &text, const QFontMetrics &metrics, int width)
{
    const QChar zeroWidthSpace(0x200B);
    QString out;
    out.reserve(text.size() * 2);
    int wordStart = 0;
    for (int i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text.at(i).isSpace())
            continue;
        const QString word = text.mid(wordStart, i - wordStart);
        if (metrics.horizontalAdvance(word) > width) {
            for (int j = 0; j < word.size(); ++j) {
                out += word.at(j);
                // Never between the halves of a surrogate pair.
                if (!word.at(j).isHighSurrogate())
                    out += zeroWidthSpace;
            }
        } else {
            out += word;
        }
        if (i < text.size())
            out += text.at(i);
        wordStart = i + 1;
    }
    return out;
}

} // namespace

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

    // A failure message with a long path must not run off both sides.
    const int widestLabel = qMax(1, widestToast(parent) - kMargin);
    if (label->width() > widestLabel) {
        if (!Qt::mightBeRichText(text))
            label->setText(breakableText(text, label->fontMetrics(), widestLabel));
        label->setWordWrap(true);
        label->setFixedWidth(widestLabel);
        label->setFixedHeight(label->heightForWidth(widestLabel));
    }

    window->resize(label->width() + kMargin, label->height() + kMargin);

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
