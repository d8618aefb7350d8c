#include "rewriter/links.h"

namespace tarnwick {

void proc_page(run&, std::string&) {}
void proc_img(run&, std::string&) {}
void ref_image(std::string&, std::size_t, std::size_t, std::string_view) {}

}  // namespace tarnwick
