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

// The text with each character that breaks a line or a record (C0
// controls, U+0085, U+2028, U+2029) turned into a plain space. Seeds go
// through this alone: their spaces stay as typed.
QString lineBreaksToSpaces(QString text);

// The space rules every found word goes through. First lineBreaksToSpaces();
// then, with keepLatinSpaces, a run of spaces between two
// characters that are Latin letters or digits becomes one space, and every
// other space goes (leading and trailing ones too), so Chinese text loses
// its spaces as it always did; without it every space goes. Other blanks
// (U+00A0, U+3000, ...) stay.
QString applySpaceRules(QString text, bool keepLatinSpaces);

// Returns after ms milliseconds, running a local event loop on the calling
// thread meanwhile; on a worker thread it is a plain pause.
void delayMs(int ms);
