#include "import/cache2.h"

#include <gtest/gtest.h>

#include <string>

#include "browser_entries.h"

namespace tarnwick {
namespace {

using namespace std::string_literals;

using bfix::be32;
using bfix::cache2_file;

struct entry_case {
  const char* what;
  cache2_file file;
  cache2_status status;
  std::uint64_t body_size;
};

cache2_file with(auto change) {
  cache2_file f;
  change(f);
  return f;
}

const entry_case entry_cases[] = {
    {"version 4", cache2_file{}, cache2_status::ok, 15},
    {"version 3, one-word trailer", with([](cache2_file& f) {
       f.version = 3;
       f.two_word_trailer = false;
     }),
     cache2_status::ok, 15},
    {"version 2", with([](cache2_file& f) {
       f.version = 2;
       f.two_word_trailer = false;
     }),
     cache2_status::ok, 15},
    {"version 1: seven header fields", with([](cache2_file& f) {
       f.version = 1;
       f.two_word_trailer = false;
     }),
     cache2_status::ok, 15},
    {"empty body: no chunk hash", with([](cache2_file& f) { f.body.clear(); }), cache2_status::ok,
     0},
    {"one byte past a chunk: two chunk hashes",
     with([](cache2_file& f) { f.body.assign(cache2_chunk_size + 1, 'x'); }), cache2_status::ok,
     cache2_chunk_size + 1},
    {"no elements", with([](cache2_file& f) { f.elements.clear(); }), cache2_status::ok, 15},
    {"unknown version", with([](cache2_file& f) {
       f.version = 5;
       f.two_word_trailer = false;
     }),
     cache2_status::unknown_version, 15},
    {"version 0", with([](cache2_file& f) {
       f.version = 0;
       f.two_word_trailer = false;
     }),
     cache2_status::unknown_version, 15},
    {"encrypted", with([](cache2_file& f) { f.encrypted = true; }), cache2_status::encrypted, 0},
    {"alt-data cuts the body", with([](cache2_file& f) {
       f.elements +=
           "alt-data\0"s
           "1;6,javascript/binary\0"s;
     }),
     cache2_status::ok, 6},
    {"alt-data of another version", with([](cache2_file& f) {
       f.elements +=
           "alt-data\0"s
           "2;6,x\0"s;
     }),
     cache2_status::bad_alt_data, 15},
    {"alt-data past the body", with([](cache2_file& f) {
       f.elements +=
           "alt-data\0"s
           "1;16,x\0"s;
     }),
     cache2_status::bad_alt_data, 15},
    {"alt-data without type comma", with([](cache2_file& f) {
       f.elements +=
           "alt-data\0"s
           "1;6\0"s;
     }),
     cache2_status::bad_alt_data, 15},
    {"elements not in pairs", with([](cache2_file& f) { f.elements += "lonely\0"s; }),
     cache2_status::bad_metadata, 15},
    {"elements not NUL-ended", with([](cache2_file& f) { f.elements += "x"; }),
     cache2_status::bad_metadata, 15},
    {"key size says more than there is", with([](cache2_file& f) { f.key_size_delta = 500; }),
     cache2_status::bad_metadata, 15},
    {"key size off by one", with([](cache2_file& f) { f.key_size_delta = 1; }),
     cache2_status::bad_metadata, 15},
    {"key the browser refuses", with([](cache2_file& f) { f.key = "a,O^x=1,:http://host/"; }),
     cache2_status::bad_key, 15},
};

TEST(Cache2Entry, Table) {
  for (const entry_case& c : entry_cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = c.file.bytes();
    cache2_entry e = read_cache2_entry(memory_entry_file(bytes));
    EXPECT_EQ(e.status, c.status) << cache2_status_text(e.status);
    if (e.status == cache2_status::unknown_version) {
      EXPECT_EQ(e.version, c.file.version);
    }
    if (c.status != cache2_status::ok) continue;
    EXPECT_EQ(e.body_size, c.body_size);
    EXPECT_EQ(e.version, c.file.version);
    EXPECT_EQ(e.key, c.file.key);
    EXPECT_EQ(e.parsed_key.url, "http://host/a.html");
    EXPECT_EQ(e.last_modified, 1700000000u);
    EXPECT_EQ(e.last_fetched, 1700000100u);
    EXPECT_EQ(e.has_alt_data, c.body_size != c.file.body.size());
  }
}

TEST(Cache2Entry, ReadsTheHeadAndMethod) {
  std::string bytes = cache2_file{}.bytes();
  cache2_entry e = read_cache2_entry(memory_entry_file(bytes));
  ASSERT_EQ(e.status, cache2_status::ok);
  EXPECT_EQ(e.response_head, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n");
  EXPECT_EQ(e.request_method, "GET");
  EXPECT_EQ(e.parsed_key.origin_attributes, "^partitionKey=%28http%2Chost%29");
}

// Every cut of a whole file is refused, never read as an entry.
TEST(Cache2Entry, EveryCutOffFileIsRefused) {
  std::string whole = cache2_file{}.bytes();
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    std::string cut = whole.substr(0, n);
    EXPECT_NE(read_cache2_entry(memory_entry_file(cut)).status, cache2_status::ok);
  }
}

// A trailer claiming a body of almost 2 GiB in a small file: refused without
// reading (or allocating) more than the file holds.
TEST(Cache2Entry, LyingOffsetReadsNothingBig) {
  std::string bytes = cache2_file{}.bytes();
  bytes.replace(bytes.size() - 4, 4, be32(0x7ffffff0));
  std::size_t most = 0;
  entry_file f = memory_entry_file(bytes);
  auto inner = f.read;
  f.read = [&](std::uint64_t at, std::size_t n, std::string& out) {
    most = std::max(most, n);
    return inner(at, n, out);
  };
  EXPECT_EQ(read_cache2_entry(f).status, cache2_status::bad_metadata);
  EXPECT_LE(most, bytes.size());
}

struct key_case {
  const char* key;
  bool ok;
  const char* url;
  bool anonymous;
  bool is_private;
  const char* origin;
  const char* id;
};

const key_case key_cases[] = {
    {":http://host/", true, "http://host/", false, false, "", ""},
    {"a,:http://host/", true, "http://host/", true, false, "", ""},
    {"O^userContextId=1,a,p,:http://host/x", true, "http://host/x", true, true, "^userContextId=1",
     ""},
    // A literal comma inside a tag's value is doubled.
    {"O^partitionKey=a,,b,:http://host/", true, "http://host/", false, false, "^partitionKey=a,b",
     ""},
    {"O,,,,,:u", true, "u", false, false, ",,", ""},
    {"~1,,2,:http://host/", true, "http://host/", false, false, "", "1,2"},
    {"a,~77,:http://host/", true, "http://host/", true, false, "", "77"},
    {"i12,:http://host/", true, "http://host/", false, false, "", ""},
    {"Zsome value,:http://host/", true, "http://host/", false, false, "", ""},
    // The URL is everything after the ':' tag, colons and commas included.
    {"a,:http://host:8080/a,b", true, "http://host:8080/a,b", true, false, "", ""},
    {":", true, "", false, false, "", ""},
    // Refused as the browser refuses them.
    {"a,O^x=1,:http://host/", false, "", false, false, "", ""},  // tags out of order
    {"a,a,:http://host/", false, "", false, false, "", ""},      // a tag twice
    {"ix,:http://host/", false, "", false, false, "", ""},       // 'i' without a number
    {"a:http://host/", false, "", false, false, "", ""},         // no comma after a tag
    {"O^x=1", false, "", false, false, "", ""},                  // value never ended
    {"a,", false, "", false, false, "", ""},                     // no ':' tag
    {"", false, "", false, false, "", ""},
    {"\x01,:http://host/", false, "", false, false, "", ""},  // not a tag character
};

TEST(Cache2Key, Table) {
  for (const key_case& c : key_cases) {
    SCOPED_TRACE(c.key);
    cache2_key k = parse_cache2_key(c.key);
    ASSERT_EQ(k.ok, c.ok);
    if (!k.ok) continue;
    EXPECT_EQ(k.url, c.url);
    EXPECT_EQ(k.anonymous, c.anonymous);
    EXPECT_EQ(k.is_private, c.is_private);
    EXPECT_EQ(k.origin_attributes, c.origin);
    EXPECT_EQ(k.id, c.id);
  }
}

}  // namespace
}  // namespace tarnwick
