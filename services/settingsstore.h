#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

// Flat per-user key/value pairs of the program, kept in the platform's native
// settings store under organisation "Vellmark", application "S<productNumber>".
// Each call opens the store on its own, so nothing is cached between calls.

// The stored value, or an invalid QVariant when key holds none.
QVariant readSetting(int productNumber, const QString &key);

// Stores value's text form when it has one, else its byte form, else its
// indented JSON text. False when the store could not be written (a
// read-only file, a folder in its place).
bool writeSetting(int productNumber, const QString &key, const QVariant &value);

// Several values in one opening of the store: the file is rewritten once,
// not once a key. False when the store could not be written.
bool writeSettings(int productNumber, const QList<QPair<QString, QVariant>> &values);

// Where the store lives (a file on Linux, a registry path on Windows).
QString settingsFilePath(int productNumber);
