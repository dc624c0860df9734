#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

// Flat per-user key/value pairs of the program, kept in the platform's native
// settings store under organisation "Vellmark", application "S<productNumber>".
// Each call opens the store on its own, so nothing is cached between calls.
//
// On Linux the store is an INI file. Qt writes a key with non-ASCII letters
// escaped (`%U767E%U5EA6.host`) and reads a key typed by hand in UTF-8
// (`百度.host`) as Latin-1, so such a key would never match. Both forms are
// read here; the hand-typed one wins, and a write drops it so that it cannot
// shadow the written value later.

// The stored value, or an invalid QVariant when key holds none.
QVariant readSetting(int productNumber, const QString &key);

// Stores value's text form when it has one, else its byte form, else its
// indented JSON text. False when the store could not be written (a
// read-only file, a folder in its place).
bool writeSetting(int productNumber, const QString &key, const QVariant &value);

// Several values in one opening of the store: the file is rewritten once,
// not once a key. False when the store could not be written.
bool writeSettings(int productNumber, const QList<QPair<QString, QVariant>> &values);

// Every key in the store, hand-typed UTF-8 keys given back as they were
// typed, without duplicates.
QStringList storedSettingKeys(int productNumber);

// Where the store lives (a file on Linux, a registry path on Windows).
QString settingsFilePath(int productNumber);
