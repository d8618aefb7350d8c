#include "intake/names.h"

namespace tarnwick {

bool is_reserved_name(std::string_view) { return false; }
void unique_name(run&, std::string_view, std::string_view, std::string_view, std::string_view) {}
void makepath(std::string&, std::string&, std::string_view, std::string_view, std::string_view) {}
void strinc(std::string&) {}

}  // namespace tarnwick
