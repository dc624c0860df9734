/*
 * Moves the options of a collection run between the settings store and memory, and judges whether
 * they are usable. Reading starts from the defaults and takes a stored value over only if it reads
 * and passes its check, while a proxy choice that cannot work stays chosen so that the run is
 * refused. The validators return a message for the user, empty when the value is good, and build
 * on one another. Before a run proxyRefusal decides whether it may start, and proxyForCurl and
 * textRulesOf then hand over the parts it needs. Nothing is kept between calls.
 */
#include "harvestoptions.h"

#include "exclusion.h"
#include "expansion.h"
#include "market.h"
#include "proxylist.h"

#include <QUrl>

// The key names are the storage format. After a rename, values stored under the old name are no
// longer found and the defaults come back.
const QString kModifiersOnKey = QStringLiteral("options.modifiersOn");
const QString kModifiersKey = QStringLiteral("options.modifiers");
const QString kExcludeKey = QStringLiteral("options.exclude");
const QString kKeepLatinSpacesKey = QStringLiteral("options.keepLatinSpaces");
const QString kMaxSuggestionLengthKey = QStringLiteral("options.maxSuggestionLength");
const QString kReuseConnectionsKey = QStringLiteral("net.reuseConnections");
const QString kProxyModeKey = QStringLiteral("net.proxyMode");
const QString kProxyUrlKey = QStringLiteral("net.proxyUrl");
const QString kMarketKey = QStringLiteral("options.market");
const QString kProxyPoolOnKey = QStringLiteral("net.proxyPoolOn");
const QString kProxyListKey = QStringLiteral("net.proxyList");
const QString kProxyStickyKey = QStringLiteral("net.proxySticky");
const QString kProxyRateKey = QStringLiteral("net.proxyRate");

namespace {

using tReader = std::function<QVariant(const QString &)>;

// The stored text, or a null string when the key holds nothing.
QString readText(const tReader &read, const QString &key)
{
    // Calling an empty std::function throws, so without a reader a key counts as holding nothing.
    if (!read)
        return QString();
    const QVariant value = read(key);
    if (!value.isValid())
        return QString();
    // An INI file edited by hand turns an unquoted value with commas into a list.
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    QString text = value.toString();
    // Null is kept for "nothing stored". A value that is present but converts to a null string is
    // made empty instead, because the modifier patterns are read differently in the two cases.
    if (text.isNull())
        text = QLatin1String("");
    return text;
}

// Goes through text, so a real bool and a hand-written "True" or "1" read alike. Everything else,
// such as "yes" or a missing key, gives the fallback.
bool readBool(const tReader &read, const QString &key, bool fallback)
{
    const QString text = readText(read, key).trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return fallback;
}

// Counterpart of splitNonBlankLines on reading, so an item must not contain a line break itself.
QString joinLines(const QStringList &lines) { return lines.join(QLatin1Char('\n')); }

} // namespace

// The patterns start out filled, not empty. readHarvestOptions relies on this to leave the
// defaults in place when no patterns are stored.
tHarvestOptions::tHarvestOptions() : modifierPatterns(defaultModifierPatterns()) {}

// Lists compare by order and letter case, so the same excluded words in another order count as a
// change.
bool operator==(const tHarvestOptions &a, const tHarvestOptions &b)
{
    return a.modifiersOn == b.modifiersOn && a.modifierPatterns == b.modifierPatterns
        && a.excludedWords == b.excludedWords && a.keepLatinSpaces == b.keepLatinSpaces
        && a.maxSuggestionLength == b.maxSuggestionLength
        && a.net.timeoutSeconds == b.net.timeoutSeconds
        && a.net.connectTimeoutSeconds == b.net.connectTimeoutSeconds
        && a.net.stallTimeoutSeconds == b.net.stallTimeoutSeconds
        && a.net.maxReplyBytes == b.net.maxReplyBytes
        && a.net.replyBudgetBytes == b.net.replyBudgetBytes && a.reuseConnections == b.reuseConnections
        && a.proxyMode == b.proxyMode && a.proxyUrl == b.proxyUrl && a.market == b.market
        && a.proxyPoolOn == b.proxyPoolOn && a.proxyList == b.proxyList
        && a.proxySticky == b.proxySticky && a.proxyRate == b.proxyRate;
}

// Each setting is judged by itself, so one bad value costs only that setting. Combinations that do
// not work together, such as a proxy mode without a usable address, can still come out of here.
tHarvestOptions readHarvestOptions(const tReader &readSetting)
{
    tHarvestOptions options;
    options.modifiersOn = readBool(readSetting, kModifiersOnKey, options.modifiersOn);

    // The null test separates patterns never stored from patterns cleared on purpose. Testing for
    // empty text instead would bring the defaults back after a user removed them all.
    const QString patterns = readText(readSetting, kModifiersKey);
    if (!patterns.isNull()) {
        // An empty list is a choice; a broken one means the defaults.
        const QStringList lines = splitNonBlankLines(patterns);
        if (validateModifierPatterns(lines).isEmpty())
            options.modifierPatterns = lines;
    }

    // A missing key and a cleared one both give an empty list here, so they need not be told
    // apart. One refused word drops the whole stored list.
    const QStringList words = splitNonBlankLines(readText(readSetting, kExcludeKey));
    if (validateExcludedWords(words).isEmpty())
        options.excludedWords = words;

    options.keepLatinSpaces =
        readBool(readSetting, kKeepLatinSpacesKey, options.keepLatinSpaces);
    bool lengthOk = false;
    // toInt returns 0 for missing or unreadable text, so lengthOk decides whether there was a
    // number at all. "12.5" fails and leaves the default; "010" is ten because the base is fixed.
    const int length =
        readText(readSetting, kMaxSuggestionLengthKey).trimmed().toInt(&lengthOk, 10);
    if (lengthOk && validateMaxSuggestionLength(length).isEmpty())
        options.maxSuggestionLength = length;

    options.net = readNetOptions(readSetting);
    options.reuseConnections =
        readBool(readSetting, kReuseConnectionsKey, options.reuseConnections);
    options.hostConnections = readHostConnections(readSetting);

    const QString url = readText(readSetting, kProxyUrlKey).trimmed();
    // Only the length is checked, not the form. A malformed address is kept so that proxyRefusal
    // can say what is wrong with it.
    if (url.size() <= kMaxProxyUrlLength)
        options.proxyUrl = url;
    bool ok = false;
    const int mode = readText(readSetting, kProxyModeKey).trimmed().toInt(&ok, 10);
    // A proxy chosen with an unusable address stays chosen: proxyRefusal
    // then keeps the run from starting instead of going out directly.
    if (ok && (mode == kProxyNone || mode == kProxyEnvironment || mode == kProxyUrl))
        options.proxyMode = mode;

    // A market that does not read is no market: the built-in values.
    tMarket market;
    // The option takes the text made from the parsed market, not the spelling found in the store.
    if (parseMarket(readText(readSetting, kMarketKey), &market).isEmpty())
        options.market = market.text();

    // A list chosen but unusable stays chosen: proxyRefusal then stops the run.
    options.proxyPoolOn = readBool(readSetting, kProxyPoolOnKey, options.proxyPoolOn);
    const QString list = readText(readSetting, kProxyListKey);
    // Measured before splitting, so oversized text is never taken apart. It is dropped whole, not
    // cut, since a cut could leave half a proxy on the last line.
    if (list.size() <= kMaxProxyMembers * (kMaxProxyUrlLength + 160))
        options.proxyList = splitNonBlankLines(list);
    options.proxySticky = readBool(readSetting, kProxyStickyKey, options.proxySticky);
    bool rateOk = false;
    const double rate = readText(readSetting, kProxyRateKey).trimmed().toDouble(&rateOk);
    if (rateOk && validateProxyRate(rate).isEmpty())
        options.proxyRate = rate;
    return options;
}

// Stores the values as they are, without validating them. False means that there was no writer or
// that at least one write failed.
bool writeHarvestOptions(const tHarvestOptions &options,
                         const std::function<bool(const QString &, const QVariant &)> &writeSetting)
{
    if (!writeSetting)
        return false;
    // Lists go out as one text with a line per item, not as a QStringList: readText joins a list
    // value with commas, which would turn all items into a single line on the way back.
    const QList<QPair<QString, QVariant>> values = {
        {kModifiersOnKey, options.modifiersOn},
        {kModifiersKey, joinLines(options.modifierPatterns)},
        {kExcludeKey, joinLines(options.excludedWords)},
        {kKeepLatinSpacesKey, options.keepLatinSpaces},
        {kMaxSuggestionLengthKey, options.maxSuggestionLength},
        {kTimeoutKey, options.net.timeoutSeconds},
        {kConnectTimeoutKey, options.net.connectTimeoutSeconds},
        {kStallTimeoutKey, options.net.stallTimeoutSeconds},
        {kMaxReplyBytesKey, options.net.maxReplyBytes},
        {kReplyBudgetKey, options.net.replyBudgetBytes},
        {kReuseConnectionsKey, options.reuseConnections},
        {kProxyModeKey, options.proxyMode},
        {kProxyUrlKey, options.proxyUrl},
        {kMarketKey, options.market},
        {kProxyPoolOnKey, options.proxyPoolOn},
        {kProxyListKey, joinLines(options.proxyList)},
        {kProxyStickyKey, options.proxySticky},
        {kProxyRateKey, options.proxyRate},
    };
    bool allWritten = true;
    // The write stands before the && so that it is made even after an earlier failure. If the
    // second value fails, the third and later ones are still written and the result is false.
    for (const auto &value : values)
        allWritten = writeSetting(value.first, value.second) && allWritten;
    return allWritten;
}

QString validateProxyUrl(const QString &url)
{
    static const QStringList schemes = {
        QStringLiteral("http"),   QStringLiteral("https"),  QStringLiteral("socks4"),
        QStringLiteral("socks4a"), QStringLiteral("socks5"), QStringLiteral("socks5h"),
    };
    const QString text = url.trimmed();
    if (text.isEmpty())
        return QStringLiteral("请填写代理地址，例如 http://127.0.0.1:8080");
    if (text.size() > kMaxProxyUrlLength)
        return QStringLiteral("代理地址太长");
    // Looked for in the text before parsing, because QUrl would take the host in "proxy:8080" for
    // a scheme. The position is -1 without "://" and 0 with nothing before it; both are refused.
    const int schemeEnd = text.indexOf(QLatin1String("://"));
    if (schemeEnd <= 0 || !schemes.contains(text.left(schemeEnd).toLower()))
        return QStringLiteral("代理地址须以 http://、https://、socks4://、socks4a://、socks5:// 或 "
                              "socks5h:// 开头");
    // Strict mode does not repair bad characters. proxyForCurl passes on the text itself, so a
    // repaired form must not be what gets judged.
    const QUrl parsed(text, QUrl::StrictMode);
    // Comes before the validity test so that credentials get their own message. The search for '@'
    // also catches an empty user name and text that does not parse, where userInfo() is empty.
    if (!parsed.userInfo().isEmpty() || text.indexOf(QLatin1Char('@'), schemeEnd) >= 0)
        return QStringLiteral("代理地址不能带用户名和密码：设置会以明文保存");
    if (!parsed.isValid())
        return QStringLiteral("代理地址写法不对，应为 协议://主机:端口");
    if (parsed.host().isEmpty())
        return QStringLiteral("代理地址缺少主机名");
    // port() is -1 when none is given, so a missing port is refused here together with port 0.
    if (parsed.port() < 1 || parsed.port() > 65535)
        return QStringLiteral("代理地址须带端口（1–65535），例如 :8080");
    if (!(parsed.path().isEmpty() || parsed.path() == QLatin1String("/")) || parsed.hasQuery()
        || parsed.hasFragment())
        return QStringLiteral("代理地址只能是 协议://主机:端口，不带路径");
    return QString();
}

bool tNetOptionErrors::isEmpty() const
{
    return timeout.isEmpty() && connectTimeout.isEmpty() && stallTimeout.isEmpty()
        && maxReplyBytes.isEmpty();
}

// Fills one message per field instead of stopping at the first, so a caller can show them all. The
// messages do not name their field.
tNetOptionErrors validateNetOptions(const tNetOptions &net)
{
    tNetOptionErrors errors;
    const QString secondsRange = QStringLiteral("须在 %1 到 %2 秒之间");
    if (net.timeoutSeconds < kMinTimeoutSeconds || net.timeoutSeconds > kMaxTimeoutSeconds)
        errors.timeout = secondsRange.arg(kMinTimeoutSeconds).arg(kMaxTimeoutSeconds);
    // The two timeouts are compared only when both are in range; otherwise a wrong total would
    // also be blamed on the connect timeout. Equal values pass.
    if (net.connectTimeoutSeconds < kMinTimeoutSeconds
        || net.connectTimeoutSeconds > kMaxTimeoutSeconds)
        errors.connectTimeout = secondsRange.arg(kMinTimeoutSeconds).arg(kMaxTimeoutSeconds);
    else if (errors.timeout.isEmpty() && net.connectTimeoutSeconds > net.timeoutSeconds)
        errors.connectTimeout = QStringLiteral("不能大于总超时");
    if (net.stallTimeoutSeconds < kMinStallSeconds || net.stallTimeoutSeconds > kMaxTimeoutSeconds)
        errors.stallTimeout = secondsRange.arg(kMinStallSeconds).arg(kMaxTimeoutSeconds);
    // The limits are in bytes but shown in KiB by whole-number division, so they should be
    // multiples of 1024 for the message to be exact.
    if (net.maxReplyBytes < kMinReplyBytes || net.maxReplyBytes > kMaxReplyBytes)
        errors.maxReplyBytes = QStringLiteral("须在 %1 到 %2 KiB 之间")
                                   .arg(kMinReplyBytes / 1024)
                                   .arg(kMaxReplyBytes / 1024);
    return errors;
}

// Returns the first error found; each later step runs only while there is none.
QString validateHarvestOptions(const tHarvestOptions &options)
{
    QString error = validateModifierPatterns(options.modifierPatterns);
    if (error.isEmpty())
        error = validateExcludedWords(options.excludedWords);
    if (error.isEmpty()) {
        const tNetOptionErrors net = validateNetOptions(options.net);
        // Puts the field's name in front of its message, as the single text returned here has no
        // field beside it.
        const QList<QPair<QString, QString>> fields = {
            {QStringLiteral("总超时"), net.timeout},
            {QStringLiteral("连接超时"), net.connectTimeout},
            {QStringLiteral("无数据超时"), net.stallTimeout},
            {QStringLiteral("回复大小上限"), net.maxReplyBytes},
        };
        for (const auto &field : fields) {
            if (error.isEmpty() && !field.second.isEmpty())
                error = field.first + field.second;
        }
    }
    if (error.isEmpty() && !validateMaxSuggestionLength(options.maxSuggestionLength).isEmpty())
        error = QStringLiteral("建议最长")
                + validateMaxSuggestionLength(options.maxSuggestionLength);
    if (error.isEmpty() && options.proxyMode != kProxyNone
        && options.proxyMode != kProxyEnvironment && options.proxyMode != kProxyUrl)
        error = QStringLiteral("代理方式无效");
    // The address is judged only in its own mode and the list below only when switched on, so
    // leftovers of an unused choice do no harm. The rate is judged either way.
    if (error.isEmpty() && options.proxyMode == kProxyUrl)
        error = validateProxyUrl(options.proxyUrl);
    tMarket market;
    if (error.isEmpty())
        error = parseMarket(options.market, &market);
    if (error.isEmpty() && options.proxyPoolOn)
        error = validateProxyList(options.proxyList);
    if (error.isEmpty())
        error = validateProxyRate(options.proxyRate);
    return error;
}

// An unusable address gives the same result as no proxy, so proxyRefusal has to be asked first to
// tell them apart. The proxy list plays no part here.
QString proxyForCurl(const tHarvestOptions &options, bool *useEnvironment)
{
    const bool fromEnvironment = options.proxyMode == kProxyEnvironment;
    if (useEnvironment)
        *useEnvironment = fromEnvironment;
    if (options.proxyMode == kProxyUrl && validateProxyUrl(options.proxyUrl).isEmpty())
        return options.proxyUrl.trimmed();
    return QLatin1String("");
}

// An empty result lets the run start. With the proxy list on, the single proxy's mode and address
// are not looked at.
QString proxyRefusal(const tHarvestOptions &options)
{
    if (options.proxyPoolOn) {
        const QString invalid = validateProxyList(options.proxyList);
        if (!invalid.isEmpty())
            return invalid;
        for (const tProxyMember &member : parseProxyList(options.proxyList).members) {
            bool missing = false;
            // Called only to learn whether the variable is set; the credentials are discarded. The
            // message names the variable, never its value.
            proxyCredentials(member, [](const char *name) { return qgetenv(name); }, &missing);
            if (missing)
                return QStringLiteral("代理列表中的环境变量 %1 没有设置").arg(member.credentialsEnv);
        }
        return QString();
    }
    if (options.proxyMode != kProxyUrl)
        return QString();
    return validateProxyUrl(options.proxyUrl);
}

// Unlike the excluded words, an empty list is an error: a run told to use the list would have no
// member to send through.
QString validateProxyList(const QStringList &lines)
{
    const tProxyList list = parseProxyList(lines);
    if (!list.error.isEmpty())
        return QStringLiteral("代理列表") + list.error;
    if (list.members.isEmpty())
        return QStringLiteral("代理列表是空的：每行写一个代理，或写 direct");
    return QString();
}

QString validateProxyRate(double rate)
{
    if (!(rate >= 0 && rate <= kMaxProxyRate))
        return QStringLiteral("每秒请求数须在 0 到 %1 之间（0 为不限）").arg(kMaxProxyRate);
    return QString();
}

// Both bounds are allowed values. The message leaves out the field's name, which
// validateHarvestOptions adds.
QString validateMaxSuggestionLength(int length)
{
    if (length < kLowestMaxSuggestionLength || length > kHighestMaxSuggestionLength)
        return QStringLiteral("须在 %1 到 %2 个字之间")
            .arg(kLowestMaxSuggestionLength)
            .arg(kHighestMaxSuggestionLength);
    return QString();
}

// The result is a copy of its own, so changing the options afterwards does not alter rules already
// handed out.
tTextRules textRulesOf(const tHarvestOptions &options)
{
    tTextRules rules;
    rules.keepLatinSpaces = options.keepLatinSpaces;
    rules.maxLength = options.maxSuggestionLength;
    return rules;
}
