#include "debugcapture.h"

#include <mutex>

namespace {

// Guards the chain of captures and every capture's lines.
std::mutex g_mutex;
DebugCapture *g_innermost = nullptr;
QtMessageHandler g_outer = nullptr; // the handler before the outermost capture

} // namespace

DebugCapture::DebugCapture()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    m_enclosing = g_innermost;
    g_innermost = this;
    if (!m_enclosing)
        g_outer = qInstallMessageHandler(&DebugCapture::handle);
}

DebugCapture::~DebugCapture()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Q_ASSERT(g_innermost == this); // captures end in the reverse order of their start
    g_innermost = m_enclosing;
    if (!m_enclosing)
        qInstallMessageHandler(g_outer);
}

QStringList DebugCapture::lines() const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return m_lines;
}

int DebugCapture::count() const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return m_lines.size();
}

void DebugCapture::handle(QtMsgType type, const QMessageLogContext &context,
                          const QString &message)
{
    QtMessageHandler outer;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (type == QtDebugMsg && g_innermost) {
            g_innermost->m_lines.append(message);
            return;
        }
        outer = g_outer;
    }
    if (outer)
        outer(type, context, message);
}
