#pragma once

#include "engine.h"

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

// Reads one stored setting; returns an empty text when nothing is stored.
using EngineSettingReader = std::function<QString(const QString &key)>;

// The 27 suggestion sources in panel order. Every host lives under
// "<name>.host" (scheme and authority, no trailing slash) and every fixed
// client value under "<name>.<parameter>"; a missing or empty setting falls
// back to the built-in value. checkBox is left unset.
QList<tEngine> makeEngines(const EngineSettingReader &setting);

// Every settings key that makeEngines reads, with its built-in value, in
// table order (host first, then the fixed values of that source).
QList<QPair<QString, QString>> engineSettingDefaults();

// Name and URL template of every source as makeEngines would build them, in
// table order, without compiling any pattern: what a run reads its request
// URLs from.
QList<QPair<QString, QString>> sourceUrls(const EngineSettingReader &setting);
