#pragma once

#include "state/profile.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

// Every size in the interface is given for a window 760 high and multiplied by the height
// ratio; these turn such sizes into whole pixels.

// A size already multiplied by the ratio, in whole pixels and at least 1 (Qt ignores a font
// pixel size below 1).
inline int px(qreal size) { return std::max(1, static_cast<int>(std::lround(size))); }

// A size for a 760-high window, multiplied by the current height ratio, in whole pixels.
inline int scaled(qreal size) { return static_cast<int>(std::lround(size * Profile::heightRatio)); }
