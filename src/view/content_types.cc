#include "view/content_types.h"

#include <array>
#include <utility>

#include "platform/dos_path.h"

namespace tarnwick::view {

namespace {

constexpr std::string_view html = "text/html";

// Local names keep at most three characters of a URL's extension, so
// ".html" arrives as "htm", ".shtml" as "sht" and ".jpeg" as "jpe"; the
// long forms are here for collections copied by other means.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types = {{
    {"HTM", html},
    {"HTML", html},
    {"SHT", html},
    {"SHTML", html},
    {"TXT", "text/plain"},
    {"GIF", "image/gif"},
    {"JPG", "image/jpeg"},
    {"JPE", "image/jpeg"},
    {"JPEG", "image/jpeg"},
    {"PNG", "image/png"},
    {"BMP", "image/bmp"},
    {"XBM", "image/x-xbitmap"},
    {"ICO", "image/x-icon"},
    {"CSS", "text/css"},
}};

}  // namespace

std::string_view content_type_of(std::string_view filename, bool page) {
  std::size_t dot = filename.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension = fold_case(filename.substr(dot + 1));
    for (const auto& [ext, type] : types)
      if (extension == ext) return type;
  }
  return page ? html : "application/octet-stream";
}

bool is_html(std::string_view content_type) { return content_type == html; }

}  // namespace tarnwick::view
