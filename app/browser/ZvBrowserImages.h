// ZvBrowserImages: the small images of the library browser, drawn in code: the tree's
// open group (220), closed group (219), static list (218) and smart list (225), 16 x 16, and
// the row-drag images for one row (223) and several rows (224), 24 x 24. Transparent where the
// bitmaps were masked. Main thread (they are pixmaps).
#pragma once

#include <QPixmap>

#include <cstdint>

// The image of a resource number above; a null pixmap for any other number.
QPixmap ZvBrowserImage(int32_t resource);
