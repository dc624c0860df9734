/*
 * Reads the numeric limits of requests through a caller's lookup function, which keeps this code
 * independent of the store behind it. Each value passes the same check on its own, so one bad
 * entry leaves the others as set.
 */
#include "netoptions.h"

const QString kTimeoutKey = QStringLiteral("net.timeout");
const QString kConnectTimeoutKey = QStringLiteral("net.connectTimeout");
const QString kStallTimeoutKey = QStringLiteral("net.stallTimeout");
const QString kMaxReplyBytesKey = QStringLiteral("net.maxReplyBytes");
const QString kReplyBudgetKey = QStringLiteral("net.replyBudgetBytes");

namespace {

// Goes through text, so a number and its decimal string read alike; a missing value becomes empty
// text and fails to parse. Out of range means fallback, not the nearest bound: a timeout of 601
// gives 30, not 600.
qint64 readBounded(const std::function<QVariant(const QString &)> &read, const QString &key,
                   qint64 fallback, qint64 low, qint64 high)
{
    // Calling an empty std::function would throw.
    if (!read)
        return fallback;
    bool ok = false;
    const qint64 value = read(key).toString().trimmed().toLongLong(&ok, 10);
    return ok && value >= low && value <= high ? value : fallback;
}

} // namespace

tNetOptions readNetOptions(const std::function<QVariant(const QString &)> &readSetting)
{
    tNetOptions options;
    // The fallback is the field's own initial value, and the range keeps the cast to int lossless.
    options.timeoutSeconds = int(readBounded(readSetting, kTimeoutKey, options.timeoutSeconds,
                                             kMinTimeoutSeconds, kMaxTimeoutSeconds));
    options.connectTimeoutSeconds =
        int(readBounded(readSetting, kConnectTimeoutKey, options.connectTimeoutSeconds,
                        kMinTimeoutSeconds, kMaxTimeoutSeconds));
    // Here 0 is in range and stays 0.
    options.stallTimeoutSeconds =
        int(readBounded(readSetting, kStallTimeoutKey, options.stallTimeoutSeconds,
                        kMinStallSeconds, kMaxTimeoutSeconds));
    options.maxReplyBytes = readBounded(readSetting, kMaxReplyBytesKey, options.maxReplyBytes,
                                        kMinReplyBytes, kMaxReplyBytes);
    options.replyBudgetBytes = readBounded(readSetting, kReplyBudgetKey, options.replyBudgetBytes,
                                           kMinReplyBudgetBytes, kMaxReplyBudgetBytes);
    return options;
}

const QString kHostConnectionsKey = QStringLiteral("net.hostConnections");

int readHostConnections(const std::function<QVariant(const QString &)> &readSetting)
{
    return int(readBounded(readSetting, kHostConnectionsKey, kDefaultHostConnections,
                           kMinHostConnections, kMaxHostConnections));
}
