/*
 * Turns the text of input fields into seed words and numbers, with a thread count capped at the
 * caller's maximum.
 */
#include "runinput.h"

#include <algorithm>

QStringList splitSeeds(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
}

int readNumber(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

tThreadCount checkThreadCount(const QString &text, int maxThreads)
{
    tThreadCount result;
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    if (!ok || value < 1) {
        // Digits too long for a number are still "more than the maximum".
        const QString digits = text.trimmed();
        // Any 18 digits fit a qlonglong, whose maximum has 19, so only longer texts can overflow;
        // "-5" fails the digit test and is refused.
        const bool hugeNumber = !digits.isEmpty() && digits.size() > 18
                                && std::all_of(digits.begin(), digits.end(),
                                               [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
        if (!hugeNumber)
            return result;
        result.ok = true;
        result.lowered = true;
        result.value = maxThreads;
        return result;
    }
    result.ok = true;
    result.lowered = value > maxThreads;
    // With maxThreads 64, "100" gives 64 and lowered true. Taking the minimum as qlonglong keeps
    // the cast to int from truncating.
    result.value = int(qMin<qlonglong>(value, maxThreads));
    return result;
}
