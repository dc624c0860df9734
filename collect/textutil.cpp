#include "textutil.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <utility>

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

bool breaksLines(ushort unit)
{
    return unit < 0x20 || unit == 0x85 || unit == 0x2028 || unit == 0x2029;
}

bool isLatinOrDigit(uint codePoint)
{
    if (codePoint < 0x80)
        return (codePoint >= 'a' && codePoint <= 'z') || (codePoint >= 'A' && codePoint <= 'Z')
               || (codePoint >= '0' && codePoint <= '9');
    if (QChar::isDigit(codePoint))
        return true;
    return QChar::isLetter(codePoint) && QChar::script(codePoint) == QChar::Script_Latin;
}

// The code point that ends just before `end`, a surrogate pair read whole.
uint codePointBefore(const QString &text, int end)
{
    const QChar last = text.at(end - 1);
    if (last.isLowSurrogate() && end >= 2 && text.at(end - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(end - 2), last);
    return last.unicode();
}

uint codePointAt(const QString &text, int at)
{
    const QChar first = text.at(at);
    if (first.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(first, text.at(at + 1));
    return first.unicode();
}

// The letter a run of spaces follows: combining marks belong to the letter
// before them ("e" and U+0301 are one "é").
bool latinOrDigitBefore(const QString &text, int end)
{
    while (end > 0) {
        const uint codePoint = codePointBefore(text, end);
        if (!QChar::isMark(codePoint))
            return isLatinOrDigit(codePoint);
        end -= QChar::requiresSurrogates(codePoint) ? 2 : 1;
    }
    return false;
}

} // namespace

QString lineBreaksToSpaces(QString text)
{
    // A read-only scan first: most texts have none, and writing through a
    // non-const QString would copy it.
    const QChar *const begin = text.constData();
    const QChar *const end = begin + text.size();
    if (std::none_of(begin, end, [](QChar ch) { return breaksLines(ch.unicode()); }))
        return text;
    for (QChar &ch : text) {
        if (breaksLines(ch.unicode()))
            ch = QLatin1Char(' ');
    }
    return text;
}

QString applySpaceRules(QString text, bool keepLatinSpaces)
{
    const QChar space(QLatin1Char(' '));
    text = lineBreaksToSpaces(std::move(text));
    if (!text.contains(space))
        return text;
    if (!keepLatinSpaces)
        return text.remove(space);

    QString out;
    out.reserve(text.size());
    const int size = text.size();
    for (int i = 0; i < size;) {
        if (text.at(i) != space) {
            out.append(text.at(i++));
            continue;
        }
        const int runStart = i;
        while (i < size && text.at(i) == space)
            ++i;
        if (runStart > 0 && i < size && latinOrDigitBefore(text, runStart)
            && isLatinOrDigit(codePointAt(text, i)))
            out.append(space);
    }
    return out;
}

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
