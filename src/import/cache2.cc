#include "import/cache2.h"

#include <charconv>

namespace tarnwick {
namespace {

constexpr std::uint32_t encrypted_flag = 0x80000000u;
constexpr std::size_t word = 4;
constexpr std::size_t header_fields_v1 = 7;
constexpr std::size_t header_fields = 8;

/// Reads one tag value up to its closing ',' (left unread); ",," is a comma.
bool read_tag_value(std::string_view key, std::size_t& at, std::string* value) {
  while (at < key.size()) {
    if (key[at] != ',') {
      if (value) value->push_back(key[at]);
      ++at;
    } else if (at + 1 < key.size() && key[at + 1] == ',') {
      if (value) value->push_back(',');
      at += 2;
    } else {
      return true;
    }
  }
  return false;  // no closing comma
}

bool read_integer(std::string_view key, std::size_t& at) {
  std::size_t start = at;
  while (at < key.size() && key[at] >= '0' && key[at] <= '9') ++at;
  return at > start && at - start <= 10;
}

/// The element `name`'s value in `elements` (pairs of NUL-ended strings).
bool find_element(std::string_view elements, std::string_view name, std::string& value) {
  std::size_t at = 0;
  while (at < elements.size()) {
    std::size_t name_end = elements.find('\0', at);
    if (name_end == std::string_view::npos) return false;
    std::size_t value_end = elements.find('\0', name_end + 1);
    if (value_end == std::string_view::npos) return false;
    if (elements.substr(at, name_end - at) == name) {
      value.assign(elements.substr(name_end + 1, value_end - name_end - 1));
      return true;
    }
    at = value_end + 1;
  }
  return false;
}

/// Every element a name and a value: the block ends in NUL and holds an
/// even number of them.
bool elements_in_pairs(std::string_view elements) {
  if (elements.empty()) return true;
  if (elements.back() != '\0') return false;
  std::size_t nuls = 0;
  for (char c : elements) nuls += c == '\0';
  return nuls % 2 == 0;
}

/// "1;OFFSET,TYPE": the body ends at OFFSET.
bool parse_alt_data(std::string_view v, std::uint64_t& offset) {
  if (v.substr(0, 2) != "1;") return false;
  const char* first = v.data() + 2;
  const char* last = v.data() + v.size();
  auto [p, ec] = std::from_chars(first, last, offset);
  return ec == std::errc() && p != first && p < last && *p == ',';
}

}  // namespace

cache2_key parse_cache2_key(std::string_view key) {
  cache2_key k;
  std::size_t at = 0;
  char last_tag = 0;
  while (at < key.size()) {
    char tag = key[at++];
    if (static_cast<unsigned char>(tag) < 0x20 || static_cast<unsigned char>(tag) > 0x7f) return k;
    if (tag == ':') {
      k.url.assign(key.substr(at));
      k.ok = true;
      return k;
    }
    if (tag <= last_tag) return k;  // the browser keeps tags sorted and refuses others
    last_tag = tag;
    bool fine = true;
    switch (tag) {
      case 'a':
        k.anonymous = true;
        break;
      case 'p':
        k.is_private = true;
        break;
      case 'b':
        break;
      case 'i':
        fine = read_integer(key, at);
        break;
      case 'O':
        fine = read_tag_value(key, at, &k.origin_attributes);
        break;
      case '~':
        fine = read_tag_value(key, at, &k.id);
        break;
      default:
        fine = read_tag_value(key, at, nullptr);
        break;
    }
    if (!fine || at >= key.size() || key[at] != ',') return k;
    ++at;
  }
  return k;  // no ':' tag: no URL
}

cache2_entry read_cache2_entry(const entry_file& file) {
  cache2_entry e;
  std::string trailer;
  if (file.size < 2 * word || !file.read(file.size - 2 * word, 2 * word, trailer)) return e;
  // From version 4 on the trailer is [version][offset | encrypted]; older
  // entries end in the bare offset, recognised by the word before it not
  // naming such a version.
  std::uint32_t version_word = static_cast<std::uint32_t>(read_big_endian(trailer, 0, word));
  std::uint32_t offset_word = static_cast<std::uint32_t>(read_big_endian(trailer, word, word));
  bool two_words = version_word >= 4 && version_word <= cache2_last_known_version;
  std::size_t trailer_size = two_words ? 2 * word : word;
  if (two_words && (offset_word & encrypted_flag)) {
    e.version = version_word;
    e.status = cache2_status::encrypted;
    return e;
  }
  e.body_size = offset_word;
  std::uint64_t hash_count = (e.body_size + cache2_chunk_size - 1) / cache2_chunk_size;
  std::uint64_t meta_start = e.body_size;
  if (meta_start + word + trailer_size > file.size) {
    e.status = cache2_status::bad_metadata;
    return e;
  }
  std::uint64_t meta_size = file.size - trailer_size - meta_start;
  std::uint64_t max_meta =
      word + 2 * hash_count + header_fields * word + cache2_max_key + 1 + cache2_max_elements;
  if (meta_size > max_meta) {
    e.status = cache2_status::bad_metadata;
    return e;
  }
  std::string meta;
  if (!file.read(meta_start, static_cast<std::size_t>(meta_size), meta)) return e;
  std::size_t header_at = word + static_cast<std::size_t>(2 * hash_count);
  if (meta.size() < header_at + word) {
    e.status = cache2_status::bad_metadata;
    return e;
  }
  e.version = static_cast<std::uint32_t>(read_big_endian(meta, header_at, word));
  if (e.version < 1 || e.version > cache2_last_known_version) {
    e.status = cache2_status::unknown_version;
    return e;
  }
  std::size_t fields = e.version == 1 ? header_fields_v1 : header_fields;
  std::size_t key_at = header_at + fields * word;
  if (meta.size() < key_at) {
    e.status = cache2_status::bad_metadata;
    return e;
  }
  auto field = [&](std::size_t i) {
    return static_cast<std::uint32_t>(read_big_endian(meta, header_at + i * word, word));
  };
  e.last_fetched = field(2);
  e.last_modified = field(3);
  std::uint32_t key_size = field(6);
  if (key_size > cache2_max_key) {
    e.status = cache2_status::key_too_long;
    return e;
  }
  if (meta.size() < key_at + key_size + 1 || meta[key_at + key_size] != '\0') {
    e.status = cache2_status::bad_metadata;
    return e;
  }
  e.key = meta.substr(key_at, key_size);
  std::string_view elements = std::string_view(meta).substr(key_at + key_size + 1);
  if (!elements_in_pairs(elements)) {
    e.status = cache2_status::bad_metadata;
    return e;
  }
  e.parsed_key = parse_cache2_key(e.key);
  if (!e.parsed_key.ok) {
    e.status = cache2_status::bad_key;
    return e;
  }
  find_element(elements, "response-head", e.response_head);
  find_element(elements, "request-method", e.request_method);
  std::string alt;
  if (find_element(elements, "alt-data", alt)) {
    std::uint64_t alt_offset = 0;
    if (!parse_alt_data(alt, alt_offset) || alt_offset > e.body_size) {
      e.status = cache2_status::bad_alt_data;
      return e;
    }
    e.body_size = alt_offset;
    e.has_alt_data = true;
  }
  e.status = cache2_status::ok;
  return e;
}

const char* cache2_status_text(cache2_status s) {
  switch (s) {
    case cache2_status::ok:
      return "ok";
    case cache2_status::cut_short:
      return "cut short";
    case cache2_status::unknown_version:
      return "unknown version";
    case cache2_status::encrypted:
      return "encrypted";
    case cache2_status::bad_metadata:
      return "metadata does not fit the file";
    case cache2_status::key_too_long:
      return "key too long";
    case cache2_status::bad_key:
      return "key the browser would refuse";
    case cache2_status::bad_alt_data:
      return "alt-data element malformed";
  }
  return "?";
}

}  // namespace tarnwick
