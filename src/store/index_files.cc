#include "store/index_files.h"

namespace tarnwick {

void read_pages(run&) {}
void read_images(run&) {}
void write_pages(run&) {}
void write_images(run&) {}

}  // namespace tarnwick
