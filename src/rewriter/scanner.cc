/*
 * Defines the scanner's entry points with bodies that do nothing.
 */
#include "rewriter/scanner.h"

namespace tarnwick {

void scan_page(run&, in_file&, out_file&) {}
void parse(run&, const std::string&) {}
void page_pass(run&) {}

}  // namespace tarnwick
