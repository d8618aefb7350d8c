// "page.idx" and "image.idx": the collection between runs.
#pragma once

#include "driver/run.h"

namespace tarnwick {

/// Appends one page entry per line of the page index.
void read_pages(run& r);
/// Appends one image entry per line of the image index.
void read_images(run& r);
/// Replaces the page index with the page list (written beside, renamed over).
void write_pages(run& r);
/// Replaces the image index with the image list (written beside, renamed over).
void write_images(run& r);

}  // namespace tarnwick
