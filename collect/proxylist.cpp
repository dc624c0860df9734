#include "proxylist.h"

#include "harvestoptions.h"

#include <QRegularExpression>

QString tProxyMember::label() const
{
    return direct ? QStringLiteral("direct") : url;
}

namespace {

const QString kCredentialsPrefix = QStringLiteral("credentials-env=");

// Empty when fine.
QString parseLine(const QString &line, tProxyMember *member)
{
    const QStringList parts = line.split(QRegularExpression(QStringLiteral("\\s+")),
                                         Qt::SkipEmptyParts);
    if (parts.size() == 1 && parts.first().compare(QLatin1String("direct"), Qt::CaseInsensitive) == 0) {
        member->direct = true;
        return QString();
    }
    if (parts.size() > 2)
        return QStringLiteral("一行只写一个代理，可在后面加 credentials-env=变量名");
    const QString invalid = validateProxyUrl(parts.first());
    if (!invalid.isEmpty()) {
        if (parts.first().contains(QLatin1Char('@')))
            return invalid + QStringLiteral("；用户名和密码可放在环境变量里，行尾写 "
                                            "credentials-env=变量名");
        return invalid;
    }
    member->url = parts.first();
    if (parts.size() == 2) {
        static const QRegularExpression name(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,127}$"));
        if (!parts.at(1).startsWith(kCredentialsPrefix)
            || !name.match(parts.at(1).mid(kCredentialsPrefix.size())).hasMatch())
            return QStringLiteral("代理后面只能写 credentials-env=变量名（字母、数字、下划线）");
        member->credentialsEnv = parts.at(1).mid(kCredentialsPrefix.size());
    }
    return QString();
}

} // namespace

tProxyList parseProxyList(const QStringList &lines)
{
    tProxyList list;
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (list.members.size() >= kMaxProxyMembers) {
            list.error = QStringLiteral("代理最多 %1 个").arg(kMaxProxyMembers);
            break;
        }
        tProxyMember member;
        const QString error = parseLine(line, &member);
        if (!error.isEmpty()) {
            // The line is not repeated: it may hold a password.
            list.error = QStringLiteral("第 %1 行：%2").arg(i + 1).arg(error);
            break;
        }
        list.members.append(member);
    }
    if (!list.error.isEmpty())
        list.members.clear();
    return list;
}

QString proxyCredentials(const tProxyMember &member,
                         const std::function<QByteArray(const char *)> &getEnv,
                         bool *missing)
{
    if (missing)
        *missing = false;
    if (member.credentialsEnv.isEmpty() || !getEnv)
        return QString();
    const QByteArray value = getEnv(member.credentialsEnv.toLatin1().constData());
    if (value.isEmpty() && missing)
        *missing = true;
    return QString::fromUtf8(value);
}
