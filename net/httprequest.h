#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>

#include <curl/curl.h>

// One HTTP GET through libcurl. Lives on the stack of its caller, serves a
// single call of get(), and keeps what the transfer produced until it is
// destroyed. The reply body is returned converted to UTF-8.
class HttpRequest
{
public:
    HttpRequest();
    ~HttpRequest();
    HttpRequest(const HttpRequest &) = delete;
    HttpRequest &operator=(const HttpRequest &) = delete;

    // Sets (or replaces, exact name match) one request header.
    void setHeader(const QString &name, const QString &value);

    // Performs the request and returns the body as UTF-8. Call once.
    QByteArray get(const QString &url);

    // When set, the transfer is aborted soon after *flag becomes true.
    // The flag must outlive the call of get().
    void setCancelFlag(const std::atomic<bool> *flag) { m_cancelFlag = flag; }

    void setTimeout(int seconds) { m_timeout = seconds; }
    void setUserAgent(const QString &userAgent) { m_userAgent = userAgent; }
    void setProxy(const QString &proxy) { m_proxy = proxy; }
    void setProxyUserPwd(const QString &userPwd) { m_proxyUserPwd = userPwd; }
    void setCookie(const QString &cookie) { m_cookie = cookie; }
    void setCookieFile(const QString &path) { m_cookieFile = path; }

    int statusCode() const { return m_statusCode; }
    const QMap<QByteArray, QByteArray> &requestHeaders() const { return m_requestHeaders; }
    const QMap<QByteArray, QByteArray> &responseHeaders() const { return m_responseHeaders; }
    const QStringList &urlChain() const { return m_urlChain; }
    const QByteArray &rawHeaders() const { return m_rawHeaders; }
    const QByteArray &body() const { return m_body; }
    const QString &charset() const { return m_charset; }
    const QString &errorText() const { return m_errorText; }

private:
    void setOptions();
    CURLcode perform();
    bool cancelRequested() const;
    void parseResponse();

    static size_t appendToByteArray(char *data, size_t size, size_t count, void *target);
    static int onProgress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    CURL *m_curlHandle = nullptr;
    curl_slist *m_headerList = nullptr;
    QMap<QByteArray, QByteArray> m_requestHeaders;
    QMap<QByteArray, QByteArray> m_responseHeaders;
    QString m_userAgent;
    QString m_proxy;
    QString m_proxyUserPwd;
    QString m_requestUrl;
    QStringList m_urlChain;
    QByteArray m_body;
    QByteArray m_rawHeaders;
    QString m_errorText;
    QString m_charset;
    int m_statusCode = -1;
    int m_timeout = 30;
    QString m_cookie;
    QString m_cookieFile;
    const std::atomic<bool> *m_cancelFlag = nullptr;
};
