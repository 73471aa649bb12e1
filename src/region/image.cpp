// Whether the board is a saved image, asked of the platform when it can tell.
#include "frame.h"
#include "wanboard.h"

int wanboard_is_image(void) {
  // Weak: null when the platform does not provide it.
  return wb::attached() && crwmmap_is_image != nullptr && crwmmap_is_image(wb::region_handle) ? 1 : 0;
}
