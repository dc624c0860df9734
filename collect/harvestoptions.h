#pragma once

#include "extraction.h"
#include "netoptions.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

// What the options dialog edits: expansion modifiers, exclusion words, the
// text rules and the network settings of a run. Kept in the settings store; a value that
// is missing or unusable there means its default.
enum eProxyMode {
    kProxyNone = 0,        // direct, even when http_proxy and the like are set
    kProxyEnvironment = 1, // libcurl's own reading of http_proxy, ALL_PROXY, NO_PROXY
    kProxyUrl = 2,         // proxyUrl
};

// Two requests a second to one service from one address: about what one
// person typing produces, well below what would look like a scraper.
constexpr double kDefaultProxyRate = 2.0;
constexpr double kMaxProxyRate = 1000.0;

struct tHarvestOptions
{
    bool modifiersOn = false;
    QStringList modifierPatterns; // defaultModifierPatterns() unless set
    QStringList excludedWords;
    bool keepLatinSpaces = true;
    int maxSuggestionLength = kDefaultMaxSuggestionLength;
    tNetOptions net;
    bool reuseConnections = true;
    // Read from the settings only: the dialog neither shows nor writes it,
    // so it takes no part in comparing or writing options.
    int hostConnections = kDefaultHostConnections;
    int proxyMode = kProxyNone;
    QString proxyUrl; // kept while another mode is chosen
    // "LANG-COUNTRY" for the international sources; empty: their built-in
    // values (see sources/market.h).
    QString market;
    // The proxy list: when on, its members carry the requests in turn
    // instead of the single choice above (see proxylist.h, proxypool.h).
    bool proxyPoolOn = false;
    QStringList proxyList; // one member a line, as typed
    bool proxySticky = false;
    // Requests a second to one source through one member; 0: no limit.
    double proxyRate = kDefaultProxyRate;

    tHarvestOptions();
};

bool operator==(const tHarvestOptions &a, const tHarvestOptions &b);
inline bool operator!=(const tHarvestOptions &a, const tHarvestOptions &b) { return !(a == b); }

// Setting keys besides the net.* ones of netoptions.h.
extern const QString kModifiersOnKey;     // "options.modifiersOn", true/false
extern const QString kModifiersKey;       // "options.modifiers", one pattern a line
extern const QString kExcludeKey;         // "options.exclude", one word a line
extern const QString kKeepLatinSpacesKey; // "options.keepLatinSpaces", true/false
extern const QString kMaxSuggestionLengthKey; // "options.maxSuggestionLength", 1 to 200
extern const QString kReuseConnectionsKey; // "net.reuseConnections", true/false
extern const QString kProxyModeKey;       // "net.proxyMode", 0, 1 or 2
extern const QString kProxyUrlKey;        // "net.proxyUrl"
extern const QString kMarketKey;          // "options.market", e.g. de-DE
extern const QString kProxyPoolOnKey;     // "net.proxyPoolOn", true/false
extern const QString kProxyListKey;       // "net.proxyList", one member a line
extern const QString kProxyStickyKey;     // "net.proxySticky", true/false
extern const QString kProxyRateKey;       // "net.proxyRate", 0 to 1000

constexpr int kMaxProxyUrlLength = 1000;

tHarvestOptions readHarvestOptions(const std::function<QVariant(const QString &)> &readSetting);
// Writes every key, so that a later read gives back exactly these options.
// False when any write failed.
bool writeHarvestOptions(const tHarvestOptions &options,
                         const std::function<bool(const QString &, const QVariant &)> &writeSetting);

// Validators: an error text for the user, or an empty string when fine.
// Accepts scheme://host:port with scheme http, https, socks4, socks4a,
// socks5 or socks5h. A user name or password is refused: the settings
// store keeps its values in the clear.
QString validateProxyUrl(const QString &url);
// The proxy list when it is on: every line must read and name at least one
// member; the rate 0 to kMaxProxyRate.
QString validateProxyList(const QStringList &lines);
QString validateProxyRate(double rate);

// One text per field, empty where the field is fine.
struct tNetOptionErrors
{
    QString timeout;
    QString connectTimeout;
    QString stallTimeout;
    QString maxReplyBytes;
    bool isEmpty() const;
};
tNetOptionErrors validateNetOptions(const tNetOptions &net);

// The longest suggestion kept, kLowestMaxSuggestionLength to
// kHighestMaxSuggestionLength code units.
QString validateMaxSuggestionLength(int length);

// The text rules of a run with these options.
tTextRules textRulesOf(const tHarvestOptions &options);

// Empty when every part is valid, else the first error found.
QString validateHarvestOptions(const tHarvestOptions &options);

// Why a run must not start with these options: the proxy address chosen
// cannot be used (it carries a user name or password, lacks a port, ...).
// Such a run never falls back to direct connections, which would show the
// machine's address to the sources. Empty when the run may start; the
// reason never repeats the address, which may hold a password.
QString proxyRefusal(const tHarvestOptions &options);

// The proxy a transfer hands to libcurl. *useEnvironment (may be null) is
// set true only for kProxyEnvironment: then CURLOPT_PROXY must stay unset
// so that libcurl reads the environment itself. Otherwise CURLOPT_PROXY
// must be set to the result even when it is empty, because an empty string
// is what stops libcurl from reading http_proxy and the like. A URL keeps
// its scheme: libcurl takes the proxy type from it, so CURLOPT_PROXYTYPE
// must not be forced. An invalid URL gives no proxy.
QString proxyForCurl(const tHarvestOptions &options, bool *useEnvironment);
