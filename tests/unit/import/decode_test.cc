// Body decoding through zlib: gzip (one member or several), deflate with and
// without its zlib wrapper, broken streams, and bodies stored as sent.
#include "import/decode.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace tarnwick {
namespace {

// window_bits 31: gzip, 15: zlib wrapper, -15: raw deflate.
std::string compressed(const std::string& plain, int window_bits) {
  z_stream z{};
  EXPECT_EQ(Z_OK, deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY));
  std::string out(deflateBound(&z, plain.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Bytes that compress poorly and span several stream buffers.
std::string noisy(std::size_t n) {
  std::string s;
  std::uint32_t x = 12345;
  while (s.size() < n) {
    x = x * 1103515245 + 12345;
    s += static_cast<char>(x >> 24);
  }
  return s;
}

struct decoded {
  decode_result result;
  std::string bytes;
};

decoded run(const std::string& body, body_encoding enc, std::uint64_t limit = UINT64_MAX) {
  in_file in(memory_source(body));
  std::string got;
  out_file out(string_sink(got));
  decode_result r = decode_body(in, limit, enc, out);
  (void)out.close();
  return {r, got};
}

TEST(Decode, EncodingNames) {
  struct row {
    const char* value;
    body_encoding enc;
  };
  const row rows[] = {{"", body_encoding::identity},       {"identity", body_encoding::identity},
                      {"gzip", body_encoding::gzip},       {"x-gzip", body_encoding::gzip},
                      {" X-GZIP ", body_encoding::gzip},   {"deflate", body_encoding::deflate},
                      {"br", body_encoding::br},           {"compress", body_encoding::unknown},
                      {"gzip, br", body_encoding::unknown}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(r.enc, encoding_of(r.value));
  }
}

TEST(Decode, StreamsGiveTheOriginalBytes) {
  const std::string page = "<html><body>" + std::string(100000, 'x') + "</body></html>\n";
  const std::string binary = noisy(300000);
  struct row {
    const char* name;
    std::string body;
    body_encoding enc;
    std::string want;
  };
  const row rows[] = {
      {"gzip page", compressed(page, 31), body_encoding::gzip, page},
      {"gzip noise", compressed(binary, 31), body_encoding::gzip, binary},
      {"two gzip members", compressed("first ", 31) + compressed("second", 31), body_encoding::gzip,
       "first second"},
      {"gzip then zeros", compressed(page, 31) + std::string(16, '\0'), body_encoding::gzip, page},
      {"deflate, zlib wrapper", compressed(page, 15), body_encoding::deflate, page},
      {"deflate, raw", compressed(binary, -15), body_encoding::deflate, binary},
      {"identity", binary, body_encoding::identity, binary},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    decoded d = run(r.body, r.enc);
    EXPECT_EQ(decode_result::ok, d.result);
    EXPECT_TRUE(d.bytes == r.want) << d.bytes.size() << " bytes instead of " << r.want.size();
  }
}

TEST(Decode, BrokenStreamsAreDamaged) {
  const std::string gz = compressed(noisy(50000), 31);
  std::string flipped = gz;
  flipped[gz.size() / 2] = static_cast<char>(flipped[gz.size() / 2] ^ 0x55);
  struct row {
    const char* name;
    std::string body;
  };
  const row rows[] = {
      {"cut in half", gz.substr(0, gz.size() / 2)},
      {"a byte changed", flipped},
      {"not gzip at all", "<html>plain</html>"},
      {"empty", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(decode_result::damaged, run(r.body, body_encoding::gzip).result);
  }
}

TEST(Decode, LimitStopsTheCopy) {
  decoded d = run("0123456789", body_encoding::identity, 4);
  EXPECT_EQ(decode_result::ok, d.result);
  EXPECT_EQ("0123", d.bytes);
}

}  // namespace
}  // namespace tarnwick
