/* libfundus declares the platform seam in its own installed header; built
 * as C, any difference from the library's declarations is a conflicting
 * prototype and stops the build. */
#include "platform.h"
#include "fundus.h"

int (*seam_check_unmap)(struct crwmmap *) = crwmmap_unmap;
int (*seam_check_is_image)(struct crwmmap *) = crwmmap_is_image;
