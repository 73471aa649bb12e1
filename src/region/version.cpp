// The library's version as the build names it (the project version).
#include "wanboard.h"

#ifndef WANBOARD_VERSION_TEXT
#error "the build defines WANBOARD_VERSION_TEXT (the project version)"
#endif

const char *wanboard_version(void) { return WANBOARD_VERSION_TEXT; }
