/*
 * Turns a language-country text into setting values for the international sources. parseMarket
 * fills a tMarket, marketSettings maps it to settings keys, and withMarket lays those pairs under
 * an existing reader, so that makeEngines sees them as if they were stored. The keys must match
 * the names in the engine table letter for letter, or the built-in value stays in force.
 */
#include "market.h"

#include <QRegularExpression>

namespace {

// DuckDuckGo names the United Kingdom "uk" in its region codes.
QString duckDuckGoCountry(const QString &country)
{
    const QString lower = country.toLower();
    return lower == QLatin1String("gb") ? QStringLiteral("uk") : lower;
}

} // namespace

QString tMarket::text() const
{
    return isEmpty() ? QString() : language + QLatin1Char('-') + country;
}

QString parseMarket(const QString &text, tMarket *market)
{
    const QString trimmed = text.trimmed();
    *market = tMarket();
    if (trimmed.isEmpty())
        return QString();
    static const QRegularExpression form(QStringLiteral("^([A-Za-z]{2,3})[-_]([A-Za-z]{2})$"));
    const QRegularExpressionMatch match = form.match(trimmed);
    if (!match.hasMatch())
        return QStringLiteral("语言和国家应写成 语言-国家，例如 de-DE、en-GB");
    market->language = match.captured(1).toLower();
    market->country = match.captured(2).toUpper();
    return QString();
}

QList<QPair<QString, QString>> marketSettings(const tMarket &market)
{
    if (market.isEmpty())
        return {};
    const QString lang = market.language;
    const QString country = market.country;
    // For en-GB the list below reads en-gb, en-GB, gb, uk-en, en_GB, en-gb and gb.
    const QString lowerPair = lang + QLatin1Char('-') + country.toLower();
    return {
        {QStringLiteral("必应.mkt"), lowerPair},
        {QStringLiteral("谷歌google.hl"), lang + QLatin1Char('-') + country},
        {QStringLiteral("雅虎.region"), country.toLower()},
        {QStringLiteral("duckduckGo.kl"),
         duckDuckGoCountry(country) + QLatin1Char('-') + lang},
        {QStringLiteral("亚马逊.lop"), lang + QLatin1Char('_') + country},
        {QStringLiteral("Youtobe.hl"), lowerPair},
        {QStringLiteral("Youtobe.gl"), country.toLower()},
    };
}

EngineSettingReader withMarket(const EngineSettingReader &setting, const tMarket &market)
{
    const QList<QPair<QString, QString>> values = marketSettings(market);
    if (values.isEmpty())
        return setting;
    // The lambda owns copies of the reader and the pairs, so it may outlive both arguments. A
    // stored value wins, then the market's; otherwise the empty text lets the built-in value
    // apply.
    return [setting, values](const QString &key) {
        const QString stored = setting ? setting(key) : QString();
        if (!stored.isEmpty())
            return stored;
        for (const auto &value : values)
            if (value.first == key)
                return value.second;
        return stored;
    };
}
