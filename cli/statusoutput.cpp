/*
 * Keeps whole lines and a redrawn progress line from garbling each other on one stream. The public
 * writers take the mutex and then call put and clearShown, which must not lock it again because
 * std::mutex is not recursive.
 */
#include "statusoutput.h"

void StatusOutput::put(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_stream);
    std::fflush(m_stream);
}

void StatusOutput::clearShown()
{
    if (m_shown.isEmpty())
        return;
    put(QLatin1Char('\r') + QString(m_shown.size(), QLatin1Char(' ')) + QLatin1Char('\r'));
}

void StatusOutput::line(const QString &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    clearShown();
    put(text + QLatin1Char('\n'));
    if (!m_shown.isEmpty())
        put(m_shown);
}

void StatusOutput::progress(const QString &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_terminal) {
        put(text + QLatin1Char('\n'));
        return;
    }
    // Spaces wipe what a longer earlier line left behind.
    const int spare = qMax(0, m_shown.size() - text.size());
    put(QLatin1Char('\r') + text + QString(spare, QLatin1Char(' ')));
    m_shown = text;
}

void StatusOutput::endProgress()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    clearShown();
    // Emptied after clearShown, which needs the old length to wipe the line.
    m_shown.clear();
}
