#pragma once

#include "engine.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

class QWidget;

// Creates one check box per source in table order inside panel's grid
// layout (plain addWidget, so the boxes follow whatever the grid already
// holds), names it encodeName(name as UTF-8), checks it, applies the value
// stored under that name and remembers it in the record's checkBox.
void buildSourcePanel(QList<tEngine> &engines, QWidget *panel,
                      const std::function<QByteArray(const QByteArray &)> &encodeName,
                      const std::function<QVariant(const QString &)> &readSetting);

// A stored choice: empty text keeps the default (checked); "false" and "0",
// in any letter case, mean unchecked; anything else means checked.
bool storedChoice(const QVariant &stored, bool fallback);
