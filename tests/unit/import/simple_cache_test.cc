#include "import/simple_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "browser_entries.h"

namespace tarnwick {
namespace {

using namespace std::string_literals;

using bfix::le;
using bfix::response_pickle;
using bfix::simple_file;

simple_file with(auto change) {
  simple_file f;
  change(f);
  return f;
}

struct entry_case {
  const char* what;
  simple_file file;
  simple_status status;
};

const entry_case entry_cases[] = {
    {"as Chromium 156 writes it", simple_file{}, simple_status::ok},
    {"no key SHA-256", with([](simple_file& f) { f.last_flags = 1; }), simple_status::ok},
    {"empty body", with([](simple_file& f) { f.body.clear(); }), simple_status::ok},
    // The first record's size is not the body's: it is not read.
    {"first EOF record lies about its size",
     with([](simple_file& f) { f.first_eof_size = 999999; }), simple_status::ok},
    {"last EOF record says more than the file holds",
     with([](simple_file& f) { f.stream0_size_delta = 4000; }), simple_status::bad_layout},
    {"last EOF record says a little more", with([](simple_file& f) { f.stream0_size_delta = 4; }),
     simple_status::bad_layout},
    {"last EOF record says less", with([](simple_file& f) { f.stream0_size_delta = -4; }),
     simple_status::bad_layout},
    {"last EOF record says 2 GiB", with([](simple_file& f) { f.stream0_size_delta = 0x7fff0000; }),
     simple_status::too_large},
    {"SHA-256 flag without the hash", with([](simple_file& f) { f.omit_sha = true; }),
     simple_status::bad_layout},
    {"not an entry file", with([](simple_file& f) { f.initial_magic = 1; }),
     simple_status::not_an_entry},
    {"unknown version", with([](simple_file& f) { f.version = 6; }),
     simple_status::unknown_version},
    {"key length 70000", with([](simple_file& f) { f.key_length_delta = 70000; }),
     simple_status::key_too_long},
    {"key length past the body", with([](simple_file& f) { f.key_length_delta = 40; }),
     simple_status::bad_layout},
    {"response info of version 2", with([](simple_file& f) { f.response.flags = 0x80040002; }),
     simple_status::bad_response},
    {"response info payload longer than stream 0",
     with([](simple_file& f) { f.response.payload_size_delta = 8; }), simple_status::bad_response},
};

TEST(SimpleCacheEntry, Table) {
  for (const entry_case& c : entry_cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = c.file.bytes();
    simple_entry e = read_simple_entry(memory_entry_file(bytes));
    EXPECT_EQ(e.status, c.status) << simple_status_text(e.status);
    if (e.status == simple_status::unknown_version) {
      EXPECT_EQ(e.version, c.file.version);
    }
    if (c.status != simple_status::ok) continue;
    EXPECT_EQ(e.key, c.file.key);
    EXPECT_EQ(e.url, "http://host/a.html");
    EXPECT_EQ(bytes.substr(e.body_offset, e.body_size), c.file.body);
    EXPECT_EQ(e.response.headers, c.file.response.headers);
  }
}

// The body runs from the key to the first EOF record: found from the end,
// whatever bytes the body holds (here one that looks like an EOF record).
TEST(SimpleCacheEntry, BodyHoldingARecordIsReadWhole) {
  simple_file f;
  f.body = "before" + f.eof(1, 5) + "after";
  std::string bytes = f.bytes();
  simple_entry e = read_simple_entry(memory_entry_file(bytes));
  ASSERT_EQ(e.status, simple_status::ok);
  EXPECT_EQ(bytes.substr(e.body_offset, e.body_size), f.body);
}

TEST(SimpleCacheEntry, EveryCutOffFileIsRefused) {
  std::string whole = simple_file{}.bytes();
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    std::string cut = whole.substr(0, n);
    EXPECT_NE(read_simple_entry(memory_entry_file(cut)).status, simple_status::ok);
  }
}

struct pickle_case {
  const char* what;
  response_pickle pickle;
  bool ok;
  bool truncated;
  bool shared_dictionary;
};

response_pickle pickled(auto change) {
  response_pickle p;
  change(p);
  return p;
}

const pickle_case pickle_cases[] = {
    {"flags 0x80040003, extras 6: three times", response_pickle{}, true, false, false},
    {"no extra flags: two times", pickled([](response_pickle& p) {
       p.flags = 0x00040003;
       p.extra_flags = 0;
     }),
     true, false, false},
    {"extra flags without the original time",
     pickled([](response_pickle& p) { p.extra_flags = 2; }), true, false, false},
    {"cut off when stored", pickled([](response_pickle& p) { p.flags |= 1u << 12; }), true, true,
     false},
    {"shared dictionary", pickled([](response_pickle& p) { p.extra_flags |= 1; }), true, false,
     true},
    {"version 4", pickled([](response_pickle& p) { p.flags = 0x80040004; }), false, false, false},
    {"headers of odd length",
     pickled([](response_pickle& p) { p.headers = "HTTP/1.1 200 OK\0\0\0"s; }), true, false, false},
};

TEST(ResponsePickle, Table) {
  for (const pickle_case& c : pickle_cases) {
    SCOPED_TRACE(c.what);
    simple_response r = parse_response_pickle(c.pickle.bytes());
    ASSERT_EQ(r.ok, c.ok);
    if (!r.ok) continue;
    EXPECT_EQ(r.headers, c.pickle.headers);
    EXPECT_EQ(r.response_time, c.pickle.response_time);
    EXPECT_EQ(r.truncated, c.truncated);
    EXPECT_EQ(r.shared_dictionary, c.shared_dictionary);
  }
}

// A headers string whose length word runs past the payload is refused.
TEST(ResponsePickle, LyingStringLength) {
  std::string p = response_pickle{}.bytes();
  std::size_t headers_length_at = 4 + 4 + 4 + 24;  // as measured on Chromium 156
  p.replace(headers_length_at, 4, le(100000, 4));
  EXPECT_FALSE(parse_response_pickle(p).ok);
  EXPECT_FALSE(parse_response_pickle(p.substr(0, 20)).ok);
  EXPECT_FALSE(parse_response_pickle("").ok);
}

struct key_case {
  const char* key;
  const char* url;
};

const key_case key_cases[] = {
    {"1/0/http://host/a.html", "http://host/a.html"},
    {"1/0/_dk_http://top http://frame http://host/a.html", "http://host/a.html"},
    {"1/0/_dk_s_http://top http://host/a.html", "http://host/a.html"},
    {"0/12/http://host/post", "http://host/post"},
    {"1/0/_dk_nospace", ""},
    {"http://host/a.html", "http://host/a.html"},  // older browsers: the URL alone
    {"12/http://host/post", "http://host/post"},   // older browsers: upload number
    {"1/0/_dk_http://top http://frame http://host/a?b=1/2/3", "http://host/a?b=1/2/3"},
    {"", ""},
};

TEST(SimpleCacheKey, Table) {
  for (const key_case& c : key_cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(simple_key_url(c.key), c.url);
  }
}

}  // namespace
}  // namespace tarnwick
