#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

#include <curl/curl.h>

class ContentDecoder;
class TransferLoop;
struct TransferState;

// One HTTP GET through libcurl. Lives on the stack of its caller, serves a
// single call of get(), and keeps what the transfer produced until it is
// destroyed. The reply body is returned converted to UTF-8.
//
// The transfer itself runs on the process's TransferLoop, which keeps the
// connections of every thread together: a request to a server any thread
// talked to before skips the TCP and TLS handshakes, and the CA bundle is
// parsed once. The calling thread waits for the reply, decoding the body as
// it arrives.
//
// Replies come from servers we do not control, so everything is bounded:
// body and header size, the bytes all transfers hold together (see
// ReplyBudget), redirects (http and https only), connect time, stalls and
// the whole transfer. A transfer that did not complete (failure, cancel, a
// limit hit, a compressed body that is damaged or ends early) returns an
// empty body and decodes nothing.
class HttpRequest
{
public:
    // Suggestion replies are a few kilobytes.
    static constexpr qint64 kDefaultMaxBodyBytes = 1024 * 1024;
    // All header blocks of one transfer together, redirects included.
    static constexpr qint64 kMaxHeaderBytes = 256 * 1024;
    static constexpr int kMaxRedirects = 10;
    static constexpr int kDefaultTimeoutSeconds = 30;
    static constexpr int kDefaultConnectTimeoutSeconds = 10;
    static constexpr int kDefaultStallTimeoutSeconds = 10;

    // On by default. Off, every request opens and closes its own connection,
    // and the connections kept so far are closed once none is in use.
    static void setConnectionReuse(bool on);
    static bool connectionReuse();
    // Connections open to one host (host and port) at most, 1 to 64; more
    // requests to it wait for one of them. Process-wide.
    static void setHostConnections(int count);
    static int hostConnections();
    // Call after setting a cancel flag: requests waiting on a transfer look
    // at their flag at once instead of at their next poll.
    static void wakeCancelled();

    HttpRequest();
    ~HttpRequest();
    HttpRequest(const HttpRequest &) = delete;
    HttpRequest &operator=(const HttpRequest &) = delete;

    // Sets (or replaces, exact name match) one request header.
    void setHeader(const QString &name, const QString &value);

    // Performs the request and returns the body as UTF-8. Call once.
    QByteArray get(const QString &url);

    // When set, the transfer is aborted once *flag becomes true: at once
    // after wakeCancelled(), otherwise within about a second. The flag must
    // outlive the call of get().
    void setCancelFlag(const std::atomic<bool> *flag) { m_cancelFlag = flag; }

    // Whole transfer, name resolution and connection included.
    void setTimeout(int seconds) { m_timeout = seconds; }
    void setConnectTimeout(int seconds) { m_connectTimeout = seconds; }
    // Aborts when no byte arrives for this long; 0 switches it off.
    void setStallTimeout(int seconds) { m_stallTimeout = seconds; }
    // Counted after content decoding, so a small compressed reply cannot
    // unpack past it. Values above what a byte array holds are lowered.
    void setMaxBodyBytes(qint64 bytes);
    // The limit of ReplyBudget this request takes its body bytes within.
    void setReplyBudget(qint64 bytes) { m_replyBudget = bytes; }
    void setUserAgent(const QString &userAgent) { m_userAgent = userAgent; }
    void setProxy(const QString &proxy) { m_proxy = proxy; }
    // The user's proxy choice: an empty url means a direct connection even
    // when http_proxy and the like are set; otherwise scheme://host:port,
    // whose scheme (http, https, socks4, socks4a, socks5, socks5h) tells
    // libcurl the proxy type. Without either call libcurl reads the
    // environment itself.
    void setProxyUrl(const QString &url) { m_proxyUrl = url; m_proxyUrlSet = true; }
    void setProxyUserPwd(const QString &userPwd) { m_proxyUserPwd = userPwd; }
    void setCookie(const QString &cookie) { m_cookie = cookie; }
    void setCookieFile(const QString &path) { m_cookieFile = path; }
    // Trusts only the certificates in this PEM file instead of the
    // platform's; empty (the default) keeps the platform's.
    void setCaInfo(const QString &path) { m_caInfo = path; }

    int statusCode() const { return m_statusCode; }
    // libcurl's result; CURLE_OK (0) when the transfer completed, -1 before get().
    int curlCode() const { return m_curlCode; }
    // Over the cap, or over the budget of all transfers after the wait.
    bool bodyTooLarge() const { return m_bodyTooLarge; }
    bool cancelled() const { return m_cancelled; }
    const QMap<QByteArray, QByteArray> &requestHeaders() const { return m_requestHeaders; }
    // Merged over every header block received (redirects included).
    const QMap<QByteArray, QByteArray> &responseHeaders() const { return m_responseHeaders; }
    // Those of the last response only; they describe the body.
    const QMap<QByteArray, QByteArray> &finalResponseHeaders() const { return m_finalHeaders; }
    const QStringList &urlChain() const { return m_urlChain; }
    const QByteArray &rawHeaders() const { return m_rawHeaders; }
    const QByteArray &body() const { return m_body; }
    const QString &charset() const { return m_charset; }
    const QString &errorText() const { return m_errorText; }

private:
    void setOptions();
    CURLcode perform(bool reuse);
    CURLcode runOn(CURLM *multi);
    CURLcode runOnLoop(TransferLoop *loop);
    CURLcode ownTimeoutOrCancel(qint64 deadlineMs) const;
    qint64 msUntilStall() const;
    bool cancelRequested() const;
    void parseResponse(bool decodeBody);
    size_t takeBodyBytes(const char *data, size_t size);
    bool storeDecoded(const char *data, size_t size);
    bool growBodyFor(qint64 needed);
    QString decodingFailure(CURLcode *rc) const;
    void dropBody();
    void noteByte();

    static size_t onBodyData(char *data, size_t size, size_t count, void *self);
    static size_t onHeaderData(char *data, size_t size, size_t count, void *self);
    static int onProgress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    CURL *m_curlHandle = nullptr;
    curl_slist *m_headerList = nullptr;
    QMap<QByteArray, QByteArray> m_requestHeaders;
    QMap<QByteArray, QByteArray> m_responseHeaders;
    QMap<QByteArray, QByteArray> m_finalHeaders;
    QString m_userAgent;
    QString m_proxy;
    QString m_proxyUserPwd;
    QString m_proxyUrl;
    bool m_proxyUrlSet = false;
    QString m_requestUrl;
    QStringList m_urlChain;
    QByteArray m_body;
    QByteArray m_rawHeaders;
    QString m_errorText;
    QString m_charset;
    int m_statusCode = -1;
    int m_curlCode = -1;
    int m_timeout = kDefaultTimeoutSeconds;
    int m_connectTimeout = kDefaultConnectTimeoutSeconds;
    int m_stallTimeout = kDefaultStallTimeoutSeconds;
    qint64 m_maxBodyBytes = kDefaultMaxBodyBytes;
    qint64 m_replyBudget;
    qint64 m_budgetTaken = 0; // from ReplyBudget, given back when the body goes
    bool m_budgetSpent = false;
    // The final response's Content-Encoding, collected as header lines come.
    QByteArray m_contentEncoding;
    std::unique_ptr<ContentDecoder> m_decoder; // made at the first body byte
    bool m_bodyDamaged = false;
    bool m_bodyTooLarge = false;
    bool m_headersTooLarge = false;
    bool m_cancelled = false;
    // The body goes through the loop's inbox rather than straight in.
    bool m_viaLoop = false;
    // Shared with the loop thread while it runs the transfer; also keeps
    // the time of the last byte in either case.
    std::unique_ptr<TransferState> m_transfer;
    QString m_cookie;
    QString m_cookieFile;
    QString m_caInfo;
    const std::atomic<bool> *m_cancelFlag = nullptr;
};
