#pragma once

#include <QString>
#include <QVariant>

#include <functional>

// Limits of one request, kept in the settings store so that a user can
// loosen them for a slow link. Values that are missing, not numbers or out
// of range mean the default.
struct tNetOptions
{
    int timeoutSeconds = 30;        // whole transfer
    int connectTimeoutSeconds = 10; // name resolution and connection
    int stallTimeoutSeconds = 10;   // no byte received for this long
    qint64 maxReplyBytes = 1024 * 1024; // suggestion replies are a few kilobytes
    // What the bodies of all transfers may hold together (see ReplyBudget).
    qint64 replyBudgetBytes = qint64(64) * 1024 * 1024;
};

// Ranges of the net.* values: readNetOptions keeps them, the options
// dialog refuses anything outside. The budget has no field in the dialog.
constexpr int kMinTimeoutSeconds = 1;
constexpr int kMaxTimeoutSeconds = 600;
constexpr int kMinStallSeconds = 0; // 0: no stall check
constexpr qint64 kMinReplyBytes = 1024;
constexpr qint64 kMaxReplyBytes = qint64(1) << 30;
constexpr qint64 kMinReplyBudgetBytes = qint64(1) << 20;
constexpr qint64 kMaxReplyBudgetBytes = qint64(16) << 30;

// Setting keys.
extern const QString kTimeoutKey;
extern const QString kConnectTimeoutKey;
extern const QString kStallTimeoutKey;
extern const QString kMaxReplyBytesKey;
extern const QString kReplyBudgetKey;

tNetOptions readNetOptions(const std::function<QVariant(const QString &)> &readSetting);

// The largest thread count a run accepts; more threads only queue up in
// libcurl and the servers' rate limits.
constexpr int kMaxThreads = 200;

// Connections open to one host at most; more requests to it wait for one.
// Not edited by the options dialog.
constexpr int kDefaultHostConnections = 4;
constexpr int kMinHostConnections = 1;
constexpr int kMaxHostConnections = 64;
extern const QString kHostConnectionsKey; // "net.hostConnections"
int readHostConnections(const std::function<QVariant(const QString &)> &readSetting);
