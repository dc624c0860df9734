#pragma once

#include "enginetable.h"

#include <QList>
#include <QPair>
#include <QString>

// A language and a country ("de-DE"): the market the international sources
// are asked for. Empty means each source's built-in values.
struct tMarket
{
    QString language; // ISO 639-1/-2, lower case: "de"
    QString country;  // ISO 3166-1 alpha-2, upper case: "DE"

    bool isEmpty() const { return language.isEmpty(); }
    QString text() const; // "de-DE", or empty
};

// Reads "LANG-COUNTRY" ("de-DE", "en_gb", " pt-br "); an empty text is the
// empty market. Returns an error text for the user, empty when fine.
QString parseMarket(const QString &text, tMarket *market);

// Per source setting key, the value this market gives it, in table order:
// Bing's mkt, Google's hl, Yahoo's region, DuckDuckGo's kl, Amazon's lop,
// YouTube's hl and gl. Empty for the empty market.
QList<QPair<QString, QString>> marketSettings(const tMarket &market);

// A reader that answers the market's keys with the market's values, unless
// the key itself is stored (a hand-set source value wins over the market).
// Every other key goes to setting unchanged.
EngineSettingReader withMarket(const EngineSettingReader &setting, const tMarket &market);
