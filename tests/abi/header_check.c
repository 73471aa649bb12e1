/* The public header compiles on its own, warning-free, as C99, C11 and C++17. */
#include "wanboard.h"

int (*wanboard_header_check)(void) = wanboard_init;
