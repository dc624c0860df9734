#pragma once

#include "runinput.h"

#include <QString>

// The status line's rich text: busy threads, stored words, current layer,
// each number in red.
QString statusText(int active, int wordCount, int layer);
