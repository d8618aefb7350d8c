#include "import/netscape_record.h"

#include <optional>

namespace tarnwick {

namespace {

constexpr std::string_view setting_prefix = "INT_";

// Reads little-endian fields off a byte string; any read past its end
// marks the whole reading as failed.
struct cursor {
  std::string_view bytes;
  std::size_t pos = 0;
  bool short_read = false;
  bool bad_length = false;

  bool take(std::size_t n) {
    if (short_read || bytes.size() - pos < n) {
      short_read = true;
      return false;
    }
    pos += n;
    return true;
  }
  std::uint32_t u32() {
    if (!take(4)) return 0;
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data() + pos - 4);
    return std::uint32_t{u[0]} | (std::uint32_t{u[1]} << 8) | (std::uint32_t{u[2]} << 16) |
           (std::uint32_t{u[3]} << 24);
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  bool flag() {
    if (!take(1)) return false;
    return bytes[pos - 1] != 0;
  }
  void skip_time(unsigned width) { (void)take(width); }
  // A length-counted block; the browser allows none longer than
  // netscape_max_length.
  std::string_view block() {
    std::uint32_t len = u32();
    if (short_read) return {};
    if (len > netscape_max_length) {
      bad_length = true;
      short_read = true;
      return {};
    }
    if (!take(len)) return {};
    return bytes.substr(pos - len, len);
  }
  // A string: its bytes up to the NUL that the length counts.
  std::string text() {
    std::string_view b = block();
    std::size_t nul = b.find('\0');
    return std::string(nul == std::string_view::npos ? b : b.substr(0, nul));
  }
  bool ok() const { return !short_read; }
  bool rest_is_zero() const {
    for (std::size_t i = pos; i < bytes.size(); ++i)
      if (bytes[i] != 0) return false;
    return true;
  }
};

enum class reading : std::uint8_t { fits, cut_short, bad_length, trailing_bytes };

reading read_fields(std::string_view value, unsigned width, netscape_record& r) {
  cursor c{value};
  (void)c.u32();  // total size, checked by the caller
  r.version = c.i32();
  r.time_width = width;
  // The browser's time_t holds its value in the first four bytes.
  r.last_modified = c.u32();
  c.skip_time(width - 4);
  c.skip_time(width);  // last_accessed
  c.skip_time(width);  // expires
  r.content_length = c.u32();
  (void)c.flag();      // is_netsite
  c.skip_time(width);  // lock_date
  r.filename = c.text();
  (void)c.i32();  // filename_len
  r.is_relative_path = c.flag();
  if (r.version == netscape_version_3) {
    (void)c.i32();    // security_on
    (void)c.i32();    // key_size
    (void)c.i32();    // key_secret_size
    (void)c.block();  // key_cipher
    (void)c.block();  // certificate
  } else {
    (void)c.i32();    // security_on
    (void)c.block();  // sec_info
  }
  r.method = c.i32();
  (void)c.block();  // post_headers
  r.content_type = c.text();
  r.content_encoding = c.text();
  r.charset = c.text();
  r.incomplete_file = c.flag();
  r.real_content_length = c.u32();
  if (r.version == netscape_version_5) (void)c.block();  // page_services_url
  if (c.bad_length) return reading::bad_length;
  if (!c.ok()) return reading::cut_short;
  return c.rest_is_zero() ? reading::fits : reading::trailing_bytes;
}

std::uint32_t le32(std::string_view b, std::size_t at) {
  const auto* u = reinterpret_cast<const unsigned char*>(b.data() + at);
  return std::uint32_t{u[0]} | (std::uint32_t{u[1]} << 8) | (std::uint32_t{u[2]} << 16) |
         (std::uint32_t{u[3]} << 24);
}

}  // namespace

outcome<std::optional<netscape_key>> parse_netscape_key(std::string_view key) {
  if (key.substr(0, setting_prefix.size()) == setting_prefix) return std::optional<netscape_key>();
  cursor c{key};
  std::uint32_t total = c.u32();
  if (!c.ok() || total != key.size()) {
    return status::failure("its size field does not match the key");
  }
  std::uint32_t url_len = c.u32();
  if (!c.ok() || url_len == 0 || url_len > key.size() - c.pos) {
    return status::failure("its URL runs past the key");
  }
  std::string_view url = key.substr(c.pos, url_len);
  (void)c.take(url_len);
  if (url.back() != '\0' || url.find('\0') != url_len - 1) {
    return status::failure("its URL is not a string");
  }
  std::uint32_t post_len = c.u32();
  if (!c.ok() || (post_len != 0 && post_len != netscape_post_hash_size) || !c.take(post_len) ||
      c.pos != key.size()) {
    return status::failure("its post-data field is damaged");
  }
  netscape_key out;
  out.url.assign(url.substr(0, url_len - 1));
  out.post = post_len != 0;
  return std::optional<netscape_key>(std::move(out));
}

outcome<netscape_record> parse_netscape_record(std::string_view value) {
  if (value.size() < 8) {
    return status::failure("the record is cut short (" + std::to_string(value.size()) + " bytes)");
  }
  std::uint32_t total = le32(value, 0);
  if (total != value.size()) {
    return status::failure("the record's size field says " + std::to_string(total) +
                           " bytes, it holds " + std::to_string(value.size()));
  }
  std::int32_t version = static_cast<std::int32_t>(le32(value, 4));
  if (version != netscape_version_3 && version != netscape_version_5) {
    return status::failure("unknown record version " + std::to_string(version));
  }
  reading first = reading::cut_short;
  for (unsigned width : {4u, 8u}) {
    netscape_record r;
    reading got = read_fields(value, width, r);
    if (got == reading::fits) return r;
    if (width == 4) first = got;
  }
  switch (first) {
    case reading::bad_length:
      return status::failure("the record holds a length above " +
                             std::to_string(netscape_max_length));
    case reading::trailing_bytes:
      return status::failure("the record's fields do not fit its layout");
    default:
      return status::failure("the record is cut short");
  }
}

}  // namespace tarnwick
