#include "view/escape.h"

#include "text/utf8.h"
#include "view/case_fold.h"

namespace tarnwick::view {

std::string html_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char ch = static_cast<unsigned char>(bytes[i]);
    switch (ch) {
      case '&':
        out += "&amp;";
        ++i;
        continue;
      case '<':
        out += "&lt;";
        ++i;
        continue;
      case '>':
        out += "&gt;";
        ++i;
        continue;
      case '"':
        out += "&quot;";
        ++i;
        continue;
      case '\'':
        out += "&#39;";
        ++i;
        continue;
      default:
        break;
    }
    if (ch < 0x20 && ch != '\t' && ch != '\n') {
      out += ' ';  // control bytes have no place in the text
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence stays; any other byte is ISO-8859-1.
    append_utf8(out, next_code_point(bytes, i));
  }
  return out;
}

std::string js_string(std::string_view utf8) {
  std::string out = "\"";
  static constexpr char hex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(utf8[i]);
    if (ch == '"' || ch == '\\') {
      (out += '\\') += static_cast<char>(ch);
    } else if (ch < 0x20 || ch == '<' || ch == '>') {
      // "<" too, so that no "</script>" or "<!--" ever stands in the text.
      out += "\\u00";
      out += hex[ch >> 4];
      out += hex[ch & 15];
    } else if (ch == 0xE2 && i + 2 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(utf8[i + 2]) & 0xFE) == 0xA8) {
      // U+2028 and U+2029 end a line in older JavaScript.
      out += static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(ch);
    }
  }
  out += '"';
  return out;
}

}  // namespace tarnwick::view
