#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// One member of the proxy list as the user wrote it.
struct tProxyMember
{
    bool direct = false;    // "direct": no proxy at all
    QString url;            // scheme://host:port; empty for direct
    QString credentialsEnv; // the environment variable that holds user:password; may be empty
    // How logs and tooltips name the member: the URL (never credentials) or "direct".
    QString label() const;
};

// The proxy list: one member a line, blank lines and lines starting with #
// ignored. A line is
//     direct
//     scheme://host:port
//     scheme://host:port credentials-env=NAME
// with the schemes libcurl takes (http, https, socks4, socks4a, socks5,
// socks5h). A user name or password in the URL is refused: the settings
// store keeps its values in the clear. credentials-env names an environment
// variable (letters, digits, _) that holds "user:password" when the run
// starts; the value is never stored nor logged.
constexpr int kMaxProxyMembers = 256;

struct tProxyList
{
    QVector<tProxyMember> members;
    QString error; // the first line at fault ("第 3 行：..."), empty when all are fine
};

tProxyList parseProxyList(const QStringList &lines);

// The user:password for a member from its variable; empty when it names
// none. *missing (may be null) is set when it names one that is unset.
QString proxyCredentials(const tProxyMember &member,
                         const std::function<QByteArray(const char *)> &getEnv,
                         bool *missing = nullptr);
