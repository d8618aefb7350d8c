// The Netscape cache key and record parsers over arbitrary bytes. What they
// accept must make sense (strings without NUL, lengths within the browser's
// bound, a time_t of four or eight bytes), and must read back the same when
// written out again the way the browser writes it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "import/netscape_record.h"
#include "netscape_entries.h"
#include "support.h"

namespace {

using namespace tarnwick;

void check_key(std::string_view bytes) {
  outcome<std::optional<netscape_key>> parsed = parse_netscape_key(bytes);
  if (!parsed) {
    if (parsed.error().message().empty()) fuzz::fail("a damaged key without a reason");
    return;
  }
  if (!*parsed) return;
  const netscape_key& k = **parsed;
  if (k.url.find('\0') != std::string::npos) fuzz::fail("a URL with a NUL", k.url);
  std::string again = nsfix::key_bytes(k.url, k.post);
  if (again.size() != bytes.size()) fuzz::fail("a key that does not write back to its size");
  if (!k.post && again != bytes) fuzz::fail("a key that does not write back the same");
}

void check_record(std::string_view bytes) {
  outcome<netscape_record> read = parse_netscape_record(bytes);
  if (!read) {
    if (read.error().message().empty()) fuzz::fail("a refused record without a reason");
    return;
  }
  const netscape_record& r = *read;
  if (r.version != netscape_version_3 && r.version != netscape_version_5)
    fuzz::fail("a record of an unknown version accepted");
  if (r.time_width != 4 && r.time_width != 8) fuzz::fail("a time_t of another width");
  for (const std::string* s : {&r.filename, &r.content_type, &r.content_encoding, &r.charset}) {
    if (s->size() > netscape_max_length) fuzz::fail("a string beyond the bound");
    if (s->find('\0') != std::string::npos) fuzz::fail("a string with a NUL", *s);
  }
  nsfix::record_fields f;
  f.version = r.version;
  f.time_width = r.time_width;
  f.content_length = r.content_length;
  f.filename = r.filename;
  f.relative = r.is_relative_path;
  f.method = r.method;
  f.content_type = r.content_type;
  f.content_encoding = r.content_encoding;
  f.charset = r.charset;
  f.incomplete = r.incomplete_file;
  f.real_content_length = r.real_content_length;
  outcome<netscape_record> again = parse_netscape_record(nsfix::record_bytes(f));
  if (!again) fuzz::fail("an accepted record does not read back", again.error().message());
  const netscape_record& back = *again;
  // Written out again, a record may fit both time_t widths; the narrow
  // reading is taken then, and its fields are another matter.
  if (back.time_width != r.time_width) return;
  if (back.filename != r.filename || back.content_type != r.content_type ||
      back.content_encoding != r.content_encoding || back.charset != r.charset ||
      back.incomplete_file != r.incomplete_file || back.content_length != r.content_length ||
      back.version != r.version)
    fuzz::fail("a record reads back with other fields");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1)
    check_key(bytes);
  else
    check_record(bytes);
  return 0;
}
