#include "textutil.h"

#include <QEventLoop>
#include <QTimer>

namespace {

int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The code unit named by the four characters at `from`, or -1 when they are
// not four hex digits (or the text ends sooner).
int escapedUnit(const QChar *from, const QChar *end)
{
    if (end - from < 4)
        return -1;
    int unit = 0;
    for (int k = 0; k < 4; ++k) {
        const int digit = hexValue(from[k]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

} // namespace

// The text as it stands is always `out` followed by the unread input. No
// live "\u" lies inside `out` except at its very end, where a decoded
// backslash or "u" can complete one; `frozen` marks the end of the last
// malformed "\u", which stays in `out` as it is and is never read again.
QString unescapeUnicode(const QString &text)
{
    const QChar backslash(QLatin1Char('\\'));
    const QChar u(QLatin1Char('u'));
    const QChar *in = text.constData();
    const QChar *const end = in + text.size();
    if (text.indexOf(QLatin1String("\\u")) < 0)
        return text;

    QString out;
    out.reserve(text.size());
    int frozen = 0;
    for (;;) {
        const int size = out.size();
        const QChar *digits = nullptr;
        int fromOut = 0; // characters of the pair that sit at the end of `out`
        if (size - 2 >= frozen && out.at(size - 2) == backslash && out.at(size - 1) == u) {
            fromOut = 2;
            digits = in;
        } else if (size - 1 >= frozen && out.at(size - 1) == backslash && in < end && *in == u) {
            fromOut = 1;
            digits = in + 1;
        } else {
            const QChar *pair = in;
            while (pair + 1 < end && !(pair[0] == backslash && pair[1] == u))
                ++pair;
            if (pair + 1 >= end) {
                out.append(in, int(end - in));
                return out;
            }
            out.append(in, int(pair - in));
            in = pair;
            digits = in + 2;
        }

        const int unit = escapedUnit(digits, end);
        if (unit < 0) {
            // Malformed: keep the "\u" and go on right after it.
            out.append(in, int(digits - in));
            in = digits;
            frozen = out.size();
            continue;
        }
        out.chop(fromOut);
        in = digits + 4;
        out.append(QChar(ushort(unit)));
    }
}

void delayMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(qMax(0, ms), &loop, &QEventLoop::quit);
    loop.exec();
}
