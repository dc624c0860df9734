/*
 * Turns the facts of one finished request, a curl code, an HTTP status and what the body held,
 * into a single FetchOutcome, and works out how long a server asked to be left alone.
 * classifyFetch tests its inputs in a fixed order and hands a status outside 2xx to classifyStatus
 * and a leftover curl code to isTlsError. A Retry-After value passes from retryAfterFor, which
 * filters by status, to parseRetryAfterMs, which tries plain seconds first and parseHttpDateMs
 * second. Nothing is kept between calls: results depend on the arguments alone, and the current
 * time is one of them.
 */
#include "fetchoutcome.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QTime>

#include <curl/curl.h>

namespace {

bool isTlsError(int code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
#if LIBCURL_VERSION_NUM >= 0x074d00
    // Older libcurl headers lack this name, so the guard keeps them compiling.
    case CURLE_SSL_CLIENTCERT:
#endif
        return true;
    default:
        return false;
    }
}

// 403 and 429 must be tested before the 4xx range, which would swallow them: 404 gives Http4xx,
// 429 gives Http429. A status in no range, such as 101 or 600, ends as NetworkOther. So would a
// 2xx, which is why classifyFetch passes only other statuses.
FetchOutcome classifyStatus(int status)
{
    if (status == 403)
        return FetchOutcome::Http403;
    if (status == 429)
        return FetchOutcome::Http429;
    if (status >= 400 && status < 500)
        return FetchOutcome::Http4xx;
    if (status >= 500 && status < 600)
        return FetchOutcome::Http5xx;
    if (status >= 300 && status < 400)
        return FetchOutcome::HttpRedirect;
    return FetchOutcome::NetworkOther;
}

bool allDigits(const QByteArray &text)
{
    // Empty text is not a number, so a blank Retry-After goes on to the date parser and ends as
    // -1, not as 0 seconds.
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Gives 1 to 12, or 0 for no month. The date parser relies on the 0, as it also uses 0 for "no
// month seen yet".
int monthNumber(const QByteArray &name)
{
    static const char *const names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    const QByteArray lower = name.toLower();
    for (int i = 0; i < 12; ++i)
        if (lower == names[i])
            return i + 1;
    return 0;
}

bool isWeekday(const QByteArray &name)
{
    static const char *const names[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    static const char *const longNames[] = {"monday", "tuesday", "wednesday", "thursday",
                                            "friday", "saturday", "sunday"};
    const QByteArray lower = name.toLower();
    for (int i = 0; i < 7; ++i)
        if (lower == names[i] || lower == longNames[i])
            return true;
    return false;
}

// The three date forms HTTP allows share their pieces: a weekday first, then
// in some order a month name, a time, the day before the year, and GMT
// except in the asctime form. Sets *ms to milliseconds since the epoch
// (negative before 1970); false when value is no such date.
bool parseHttpDateMs(const QByteArray &value, qint64 *ms)
{
    // Splitting at hyphens too brings the forms to like tokens: "Friday, 02-Jan-70 00:00:05 GMT"
    // becomes Friday, 02, Jan, 70, 00:00:05, GMT. A run of separators adds no empty token, so a
    // day padded with two spaces is no special case.
    QList<QByteArray> tokens;
    QByteArray current;
    for (char c : value) {
        if (c == ' ' || c == ',' || c == '-' || c == '\t') {
            if (!current.isEmpty())
                tokens.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        tokens.append(current);
    // Five tokens are the least a date can have: weekday, month, day, time and year, with no zone.
    // The weekday is checked as a name only, not against the date.
    if (tokens.size() < 5 || !isWeekday(tokens.first()))
        return false;

    int month = 0;
    QTime time;
    QList<QByteArray> numbers;
    int zones = 0;
    for (int i = 1; i < tokens.size(); ++i) {
        const QByteArray &token = tokens.at(i);
        if (allDigits(token)) {
            numbers.append(token);
        } else if (token.contains(':')) {
            // A second time makes the value invalid; a second month does too, by falling through
            // to the last branch.
            if (time.isValid())
                return false;
            time = QTime::fromString(QString::fromLatin1(token), QStringLiteral("hh:mm:ss"));
            if (!time.isValid())
                return false;
        } else if (token == "GMT" || token == "UTC") {
            ++zones;
        } else if (monthNumber(token) && !month) {
            month = monthNumber(token);
        } else {
            return false;
        }
    }
    if (!month || !time.isValid() || numbers.size() != 2 || zones > 1)
        return false;
    // The day comes before the year in each form, so the order of the two numbers tells them apart
    // even when both have two digits.
    const QByteArray &dayText = numbers.at(0);
    const QByteArray &yearText = numbers.at(1);
    if (dayText.size() > 2 || (yearText.size() != 2 && yearText.size() != 4))
        return false;
    int year = yearText.toInt();
    // Two-digit years pivot at 70: 69 becomes 2069, 70 becomes 1970.
    if (yearText.size() == 2)
        year += year < 70 ? 2000 : 1900;
    // QDate does the range check on the day, so 31 February is refused here.
    const QDate date(year, month, dayText.toInt());
    if (!date.isValid())
        return false;
    *ms = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    return true;
}

} // namespace

bool isFailure(FetchOutcome outcome)
{
    // Defined by exclusion: a value added to the enum counts as a failure until it is named here.
    return outcome != FetchOutcome::Ok && outcome != FetchOutcome::Empty
           && outcome != FetchOutcome::Cancelled;
}

bool isServerFailure(FetchOutcome outcome)
{
    return isFailure(outcome) && outcome != FetchOutcome::NoMatch;
}

bool isTimedReply(FetchOutcome outcome)
{
    // Here too the default decides for new values: they count as timed. TooBig is left to it,
    // since a body over the cap did come from the server.
    switch (outcome) {
    case FetchOutcome::ConnectFailed:
    case FetchOutcome::Timeout:
    case FetchOutcome::Tls:
    case FetchOutcome::NetworkOther:
    case FetchOutcome::Cancelled:
        return false;
    default:
        return true;
    }
}

QString outcomeLabel(FetchOutcome outcome)
{
    // There is no default, so the compiler can warn about a value without a label; a number
    // outside the enum gets the empty string below.
    switch (outcome) {
    case FetchOutcome::Ok: return QStringLiteral("有结果");
    case FetchOutcome::Empty: return QStringLiteral("无结果");
    case FetchOutcome::NoMatch: return QStringLiteral("回复格式不符");
    case FetchOutcome::ConnectFailed: return QStringLiteral("连接失败");
    case FetchOutcome::Timeout: return QStringLiteral("超时");
    case FetchOutcome::Tls: return QStringLiteral("TLS 错误");
    case FetchOutcome::NetworkOther: return QStringLiteral("网络错误");
    case FetchOutcome::TooBig: return QStringLiteral("回复过大");
    case FetchOutcome::Http403: return QStringLiteral("HTTP 403");
    case FetchOutcome::Http429: return QStringLiteral("HTTP 429");
    case FetchOutcome::Http4xx: return QStringLiteral("HTTP 4xx");
    case FetchOutcome::Http5xx: return QStringLiteral("HTTP 5xx");
    case FetchOutcome::HttpRedirect: return QStringLiteral("HTTP 跳转");
    case FetchOutcome::Cancelled: return QStringLiteral("已取消");
    }
    return QString();
}

FetchOutcome classifyFetch(int curlCode, int httpStatus, bool tooBig, bool cancelled,
                           bool hasContent, int itemCount, bool emptyMarker)
{
    // Must come first: an aborted transfer usually carries a curl error as well, which would
    // otherwise be held against the source.
    if (cancelled)
        return FetchOutcome::Cancelled;
    // Curl reports a write error when a write callback refuses data. With another code, such as a
    // time-out, the transfer failed for its own reason and is judged by that.
    if (tooBig && (curlCode == CURLE_WRITE_ERROR || curlCode == CURLE_OK))
        return FetchOutcome::TooBig;

    switch (curlCode) {
    case CURLE_OK:
        // Only a completed transfer goes on to the status and the content; the other cases return.
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return FetchOutcome::ConnectFailed;
    case CURLE_OPERATION_TIMEDOUT:
        return FetchOutcome::Timeout;
    case CURLE_HTTP_RETURNED_ERROR:
        // Only with fail-on-error; the status still tells what went wrong.
        if (httpStatus >= 300)
            return classifyStatus(httpStatus);
        return FetchOutcome::NetworkOther;
    default:
        return isTlsError(curlCode) ? FetchOutcome::Tls : FetchOutcome::NetworkOther;
    }

    // No status at all: not an HTTP transfer (a file: URL), judge the content.
    if (httpStatus > 0 && (httpStatus < 200 || httpStatus >= 300))
        return classifyStatus(httpStatus);

    if (emptyMarker)
        return FetchOutcome::Empty;
    if (itemCount > 0)
        return FetchOutcome::Ok;
    // Reached without marker or items: text means NoMatch, no text means Empty.
    return hasContent ? FetchOutcome::NoMatch : FetchOutcome::Empty;
}

qint64 parseRetryAfterMs(const QByteArray &value, qint64 nowEpochMs)
{
    const QByteArray text = value.trimmed();
    if (allDigits(text)) {
        // Decimal seconds, leading zeros and all: "0000000005" is 5 s.
        int first = 0;
        // Stops at the last digit, so "000" still leaves "0" to parse.
        while (first < text.size() - 1 && text.at(first) == '0')
            ++first;
        // Ten digits of seconds are far past the cap; no need to parse them.
        if (text.size() - first > 9)
            return kMaxPauseMs;
        // At most nine digits are left, so the product stays below 10^12 and cannot overflow.
        // "0000000120" gives 120000 ms; "900" would be 900000 ms and is cut to 600000.
        return qMin(text.mid(first).toLongLong(nullptr, 10) * 1000, kMaxPauseMs);
    }
    qint64 at = 0;
    if (!parseHttpDateMs(text, &at))
        return -1;
    // A date in the past, before 1970 too, asks for no wait.
    return qBound(qint64(0), at - nowEpochMs, kMaxPauseMs);
}

qint64 retryAfterFor(int httpStatus, const QByteArray &retryAfterHeader, qint64 nowEpochMs)
{
    // The value "30" gives 30000 ms with a 503 but -1 with a 404. Callers must keep -1, no pause
    // named, apart from 0, a pause already over.
    if (httpStatus != 429 && httpStatus != 503)
        return -1;
    if (retryAfterHeader.isEmpty())
        return -1;
    return parseRetryAfterMs(retryAfterHeader, nowEpochMs);
}
