#include "import/simple_cache.h"

namespace tarnwick {
namespace {

constexpr std::uint32_t response_version_mask = 0xff;
constexpr std::uint32_t response_known_version = 3;
constexpr std::uint32_t response_has_extra_flags = 1u << 31;
constexpr std::uint32_t response_truncated = 1u << 12;
constexpr std::uint32_t extra_shared_dictionary = 1u << 0;
constexpr std::uint32_t extra_original_response_time = 1u << 2;

/// Sequential reads of a pickle's payload, 4-byte aligned as base::Pickle.
struct pickle_reader {
  std::string_view payload;
  std::size_t at = 0;

  bool read_u32(std::uint32_t& v) {
    if (payload.size() - at < 4) return false;
    v = static_cast<std::uint32_t>(read_little_endian(payload, at, 4));
    at += 4;
    return true;
  }
  bool read_i64(std::int64_t& v) {
    if (payload.size() - at < 8) return false;
    v = static_cast<std::int64_t>(read_little_endian(payload, at, 8));
    at += 8;
    return true;
  }
  bool read_string(std::string& s) {
    std::uint32_t len = 0;
    if (!read_u32(len) || len > 0x7fffffffu || payload.size() - at < len) return false;
    s.assign(payload.substr(at, len));
    at += (static_cast<std::size_t>(len) + 3) & ~std::size_t{3};
    if (at > payload.size()) at = payload.size();
    return true;
  }
};

struct eof_record {
  std::uint32_t flags = 0;
  std::uint32_t stream_size = 0;
};

bool read_eof(const entry_file& file, std::uint64_t at, eof_record& r) {
  std::string b;
  if (!file.read(at, simple_eof_size, b)) return false;
  if (read_little_endian(b, 0, 8) != simple_final_magic) return false;
  r.flags = static_cast<std::uint32_t>(read_little_endian(b, 8, 4));
  r.stream_size = static_cast<std::uint32_t>(read_little_endian(b, 16, 4));
  return true;
}

}  // namespace

simple_response parse_response_pickle(std::string_view stream0) {
  simple_response r;
  if (stream0.size() < 4) return r;
  std::uint64_t payload_size = read_little_endian(stream0, 0, 4);
  if (payload_size > stream0.size() - 4) return r;
  pickle_reader p{stream0.substr(4, static_cast<std::size_t>(payload_size))};
  if (!p.read_u32(r.flags)) return r;
  if ((r.flags & response_has_extra_flags) && !p.read_u32(r.extra_flags)) return r;
  if ((r.flags & response_version_mask) != response_known_version) return r;
  std::int64_t request_time = 0, original_time = 0;
  if (!p.read_i64(request_time) || !p.read_i64(r.response_time)) return r;
  if ((r.extra_flags & extra_original_response_time) && !p.read_i64(original_time)) return r;
  if (!p.read_string(r.headers)) return r;
  r.truncated = (r.flags & response_truncated) != 0;
  r.shared_dictionary = (r.extra_flags & extra_shared_dictionary) != 0;
  r.ok = true;
  return r;
}

std::string simple_key_url(std::string_view key) {
  // Current keys begin "credential/upload/" (two numbers); older browsers
  // wrote only the upload number, or nothing, in front of the URL.
  for (int part = 0; part < 2; ++part) {
    std::size_t digits = 0;
    while (digits < key.size() && key[digits] >= '0' && key[digits] <= '9') ++digits;
    if (digits == 0 || digits >= key.size() || key[digits] != '/') break;
    key.remove_prefix(digits + 1);
  }
  if (key.substr(0, 4) == "_dk_") {
    // The browser's own reading: sites before the URL are separated by
    // spaces, and a URL never holds an unescaped one.
    std::size_t space = key.rfind(' ');
    if (space == std::string_view::npos) return "";
    key.remove_prefix(space + 1);
  }
  return std::string(key);
}

simple_entry read_simple_entry(const entry_file& file) {
  simple_entry e;
  std::string header;
  if (!file.read(0, simple_header_size, header)) return e;
  if (read_little_endian(header, 0, 8) != simple_initial_magic) {
    e.status = simple_status::not_an_entry;
    return e;
  }
  e.version = static_cast<std::uint32_t>(read_little_endian(header, 8, 4));
  if (e.version != simple_known_version) {
    e.status = simple_status::unknown_version;
    return e;
  }
  std::uint32_t key_length = static_cast<std::uint32_t>(read_little_endian(header, 12, 4));
  if (key_length > simple_max_key) {
    e.status = simple_status::key_too_long;
    return e;
  }
  if (!file.read(simple_header_size, key_length, e.key)) return e;
  std::uint64_t body_offset = simple_header_size + key_length;
  if (file.size < body_offset + 2 * simple_eof_size) return e;

  eof_record last;
  if (!read_eof(file, file.size - simple_eof_size, last)) {
    e.status = simple_status::not_an_entry;
    return e;
  }
  std::uint64_t sha = (last.flags & simple_flag_key_sha256) ? simple_key_sha256_size : 0;
  if (last.stream_size > simple_max_stream0) {
    e.status = simple_status::too_large;
    return e;
  }
  std::uint64_t tail = simple_eof_size + sha + last.stream_size + simple_eof_size;
  if (file.size < body_offset + tail) {
    e.status = simple_status::bad_layout;
    return e;
  }
  std::uint64_t first_eof_at = file.size - tail;
  eof_record first;
  if (!read_eof(file, first_eof_at, first)) {
    e.status = simple_status::bad_layout;
    return e;
  }
  std::string stream0;
  if (!file.read(first_eof_at + simple_eof_size, last.stream_size, stream0)) return e;
  e.response = parse_response_pickle(stream0);
  if (!e.response.ok) {
    e.status = simple_status::bad_response;
    return e;
  }
  e.body_offset = body_offset;
  e.body_size = first_eof_at - body_offset;
  e.url = simple_key_url(e.key);
  e.status = simple_status::ok;
  return e;
}

const char* simple_status_text(simple_status s) {
  switch (s) {
    case simple_status::ok:
      return "ok";
    case simple_status::cut_short:
      return "cut short";
    case simple_status::not_an_entry:
      return "not an entry file";
    case simple_status::unknown_version:
      return "unknown version";
    case simple_status::key_too_long:
      return "key too long";
    case simple_status::too_large:
      return "response info too large";
    case simple_status::bad_layout:
      return "records do not fit the file";
    case simple_status::bad_response:
      return "response info not understood";
  }
  return "?";
}

}  // namespace tarnwick
