#pragma once

#include "csvexport.h"
#include "exportresult.h"

#include <QByteArray>
#include <QString>

class QIODevice;
class KeywordStore;

// A JSON string literal in UTF-8: quote and backslash escaped, control
// characters as \b \f \n \r \t or \u00XX, U+2028 and U+2029 as \u escapes
// (JavaScript before ES2019 cannot read them raw); everything else,
// characters beyond the BMP too, as plain UTF-8. Lone surrogates are left
// out and *changed is set.
QByteArray jsonString(const QString &text, bool *changed);

// The encoder of one JSON Lines object (with its line feed); withNew adds
// a last key "new" (true or false).
WordRowEncoder jsonRowEncoder(bool withNew);

// The JSON Lines export: one object per stored word in key order,
// {"word":...,"layer":N,"parent":...,"root":...,"sources":"百度|必应",
// "best_position":N,"replies":N,"score":X} with the keys in that order
// (best_position is null for a word no reply carried), each line ended by
// a line feed. Rows that lost a lone surrogate count in cellsCut. Not ok,
// with a reason, when the device refuses a write.
ExportResult writeJsonLines(QIODevice &out, const KeywordStore &store);

// Replaces the file at `path` with the JSON Lines export; the old file stays
// as it was unless the new one was written completely.
ExportResult exportJsonLinesToFile(const QString &path, const KeywordStore &store);
