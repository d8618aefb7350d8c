// "page.idx" and "image.idx": the collection between runs.
#pragma once

#include "platform/host.h"
#include "store/entry.h"
#include "store/paths.h"

namespace tarnwick {

/// Appends one page entry per line of the page index.
void read_pages(const platform& os, const paths& where, entry_store& st);
/// Appends one image entry per line of the image index.
void read_images(const platform& os, const paths& where, entry_store& st);
/// Replaces the page index with the page list (written beside, renamed over).
void write_pages(const platform& os, const paths& where, const entry_store& st);
/// Replaces the image index with the image list (written beside, renamed over).
void write_images(const platform& os, const paths& where, const entry_store& st);

}  // namespace tarnwick
