#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// Reading the files the command line is given: every one is held in memory
// whole, so each has a size limit, and all are UTF-8.

// Reads the device to its end, at most maxBytes. False, with the reason in
// *error ("larger than 10 MB", "cannot read: …"), otherwise.
bool readAtMost(QIODevice &in, qint64 maxBytes, QByteArray *bytes, QString *error);

// The text of UTF-8 bytes, a leading byte order mark left out. False for
// bytes that are not UTF-8, a character cut off at the end included.
bool decodeUtf8Text(const QByteArray &bytes, QString *text);
