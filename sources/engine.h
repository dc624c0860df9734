#pragma once

#include <QString>

class QCheckBox;

// One suggestion service: how to ask it and how to cut its answer apart.
struct tEngine
{
    QString name;          // display name; also seeds the check box's object name
    QString url;           // template with {key}, {ms} and {s}
    QString itemPattern;   // capture 1 of every match is one suggestion
    QString blockPattern;  // when set, capture 1 of its last match is searched
    QCheckBox *checkBox = nullptr; // owned by the source panel
};
