#include "textutil.h"

#include <QEventLoop>
#include <QTimer>

QString unescapeUnicode(const QString &text)
{
    static const QString escape = QStringLiteral("\\u");
    QString out = text;
    int pos;
    while ((pos = out.indexOf(escape)) >= 0) {
        const int length = qMin(6, out.size() - pos);
        QString digits = out.mid(pos, length);
        digits.remove(escape);
        bool ok = false;
        const int value = digits.toInt(&ok, 16);
        const auto unit = static_cast<ushort>(static_cast<unsigned>(ok ? value : 0) & 0xFFFFu);
        out.replace(pos, length, QChar(unit));
    }
    return out;
}

void delayMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(qMax(0, ms), &loop, &QEventLoop::quit);
    loop.exec();
}
