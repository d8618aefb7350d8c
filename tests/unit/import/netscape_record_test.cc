// Keys and records of the Netscape cache index, as the browsers lay them out.
#include "import/netscape_record.h"

#include <gtest/gtest.h>

#include "netscape_entries.h"

namespace tarnwick {
namespace {

TEST(NetscapeKey, Kinds) {
  enum class key_kind : std::uint8_t { entry, setting, damaged };
  struct row {
    const char* name;
    std::string key;
    key_kind kind;
    std::string url;
    bool post;
  };
  std::string wrong_size = nsfix::key_bytes("http://a/");
  wrong_size[0] = 99;
  std::string no_nul = nsfix::key_bytes("http://a/b");
  no_nul[8 + 10] = 'x';
  std::string odd_post = nsfix::key_bytes("http://a/");
  odd_post.replace(odd_post.size() - 4, 4, std::string("\x08\0\0\0", 4));
  const row rows[] = {
      {"plain", nsfix::key_bytes("http://www.tarn.org/index.html"), key_kind::entry,
       "http://www.tarn.org/index.html", false},
      {"post", nsfix::key_bytes("http://a/cgi-bin/form", true), key_kind::entry,
       "http://a/cgi-bin/form", true},
      {"setting", "INT_DiskCacheSize", key_kind::setting, "", false},
      {"setting with NUL", std::string("INT_ExternalCacheNameString\0", 28), key_kind::setting, "",
       false},
      {"size field", wrong_size, key_kind::damaged, "", false},
      {"URL without NUL", no_nul, key_kind::damaged, "", false},
      {"post length 8", odd_post, key_kind::damaged, "", false},
      {"cut short", nsfix::key_bytes("http://a/").substr(0, 9), key_kind::damaged, "", false},
      {"empty", "", key_kind::damaged, "", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    outcome<std::optional<netscape_key>> k = parse_netscape_key(r.key);
    const key_kind got = !k ? key_kind::damaged : *k ? key_kind::entry : key_kind::setting;
    EXPECT_EQ(r.kind, got);
    if (r.kind == key_kind::entry && got == key_kind::entry) {
      EXPECT_EQ(r.url, (*k)->url);
      EXPECT_EQ(r.post, (*k)->post);
    } else if (r.kind == key_kind::damaged) {
      EXPECT_FALSE(k.error().message().empty());
    }
  }
}

nsfix::record_fields full_record(int version, unsigned width) {
  nsfix::record_fields f;
  f.version = version;
  f.time_width = width;
  f.content_length = 1234;
  f.filename = "0A/cache3A2B0C1D.html";
  f.content_type = "text/html";
  f.content_encoding = "x-gzip";
  f.charset = "iso-8859-1";
  f.post_headers = "Content-Type: application/x-www-form-urlencoded\r\n";
  f.real_content_length = 4321;
  f.cipher = "RC4";
  f.certificate = std::string(700, '\x30');
  f.sec_info = std::string(300, '\x11');
  f.page_services_url = "http://a/services";
  return f;
}

TEST(NetscapeRecord, BothVersionsInBothTimeWidths) {
  for (int version : {3, 5}) {
    for (unsigned width : {4u, 8u}) {
      for (bool incomplete : {false, true}) {
        SCOPED_TRACE("version " + std::to_string(version) + ", time_t of " + std::to_string(width) +
                     (incomplete ? ", incomplete" : ""));
        nsfix::record_fields f = full_record(version, width);
        f.incomplete = incomplete;
        outcome<netscape_record> read = parse_netscape_record(nsfix::record_bytes(f));
        ASSERT_TRUE(read) << read.error().message();
        const netscape_record& r = *read;
        EXPECT_EQ(version, r.version);
        EXPECT_EQ(width, r.time_width);
        EXPECT_EQ(1234u, r.content_length);
        EXPECT_EQ("0A/cache3A2B0C1D.html", r.filename);
        EXPECT_TRUE(r.is_relative_path);
        EXPECT_EQ("text/html", r.content_type);
        EXPECT_EQ("x-gzip", r.content_encoding);
        EXPECT_EQ("iso-8859-1", r.charset);
        EXPECT_EQ(incomplete, r.incomplete_file);
        EXPECT_EQ(4321u, r.real_content_length);
      }
    }
  }
}

TEST(NetscapeRecord, NoPaddingAndEmptyStrings) {
  nsfix::record_fields f;
  f.padding = 0;
  f.content_type.clear();
  outcome<netscape_record> read = parse_netscape_record(nsfix::record_bytes(f));
  ASSERT_TRUE(read) << read.error().message();
  const netscape_record& r = *read;
  EXPECT_EQ("", r.filename);
  EXPECT_EQ("", r.content_type);
}

void set32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

TEST(NetscapeRecord, RefusedRecordsSayWhy) {
  struct row {
    const char* name;
    std::string value;
    const char* says;
  };
  std::string v5 = nsfix::record_bytes(full_record(5, 4));
  std::string size_off = v5;
  set32(size_off, 0, static_cast<std::uint32_t>(v5.size() + 1));
  std::string version4 = v5;
  set32(version4, 4, 4);
  // Cut inside the content type, its size field set to match.
  nsfix::record_fields f = full_record(5, 4);
  f.padding = 0;
  std::string whole = nsfix::record_bytes(f);
  std::string cut = whole.substr(0, whole.size() - 60);
  set32(cut, 0, static_cast<std::uint32_t>(cut.size()));
  nsfix::record_fields big = full_record(3, 4);
  big.certificate = std::string(10001, 'c');
  nsfix::record_fields junk = full_record(5, 4);
  junk.padding = 8;
  std::string trailing = nsfix::record_bytes(junk);
  trailing[trailing.size() - 3] = 'j';
  const row rows[] = {
      {"size field", size_off, "size field says"},
      {"version 4", version4, "unknown record version 4"},
      {"cut short", cut, "cut short"},
      {"length over 10000", nsfix::record_bytes(big), "above 10000"},
      {"bytes after the fields", trailing, "do not fit"},
      {"four bytes", std::string("\x04\0\0\0", 4), "cut short"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    outcome<netscape_record> rec = parse_netscape_record(r.value);
    ASSERT_FALSE(rec);
    const std::string& why = rec.error().message();
    EXPECT_NE(std::string::npos, why.find(r.says)) << why;
  }
}

}  // namespace
}  // namespace tarnwick
