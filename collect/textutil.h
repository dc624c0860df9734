#pragma once

#include <QString>

// Turns every "\uXXXX" escape (a backslash, the letter u and four hex
// digits) into the UTF-16 code unit it names, so an escaped surrogate pair
// ends up as one proper character. A "\u" not followed by four hex digits
// is left as it is.
//
// An escape that yields a backslash or a "u" may form a new "\u" with the
// character before or after it; that pair is read again as an escape, so
// "\u005cu0041" gives "A". Escapes are taken strictly from left to right,
// always the first "\u" of the text as it stands, in one linear pass.
QString unescapeUnicode(const QString &text);

// Returns after ms milliseconds, running a local event loop on the calling
// thread meanwhile; on a worker thread it is a plain pause.
void delayMs(int ms);
