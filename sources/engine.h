#pragma once

#include <QRegularExpression>
#include <QString>

class QCheckBox;

// One suggestion service: how to ask it and how to cut its answer apart.
struct tEngine
{
    QString name;          // display name; also seeds the check box's object name
    QString url;           // template with {key}, {ms} and {s}
    QString itemPattern;   // capture 1 of every match is one suggestion
    QString blockPattern;  // when set, capture 1 of its last match is searched
    // The two patterns compiled once, JIT included, by makeEngines. Copies of
    // an engine share them, and the fetch threads only ever match with them,
    // so no reply pays for compiling. Left empty on an engine built by hand;
    // itemExpressionOf / blockExpressionOf fall back to the texts then.
    QRegularExpression itemRe;
    QRegularExpression blockRe;
    QCheckBox *checkBox = nullptr; // owned by the source panel
};
