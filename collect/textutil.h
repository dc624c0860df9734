#pragma once

#include <QString>

// Turns every "\uXXXX" escape into the UTF-16 code unit it names. Each pass
// takes the first "\u", drops every "\u" from the six characters starting
// there and reads the rest as base-16 (0 when that fails); the six
// characters (fewer at the end of the text) become that single code unit.
// An escaped surrogate pair thus ends up as one proper character.
QString unescapeUnicode(const QString &text);

// Returns after ms milliseconds, running a local event loop on the calling
// thread meanwhile; on a worker thread it is a plain pause.
void delayMs(int ms);
