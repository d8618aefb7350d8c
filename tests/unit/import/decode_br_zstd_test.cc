#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <string>

#include "import/decode.h"

namespace tarnwick {
namespace {

using namespace std::string_literals;

std::string brotli_of(const std::string& s) {
  std::size_t size = BrotliEncoderMaxCompressedSize(s.size());
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_DEFAULT_MODE, s.size(),
                                    reinterpret_cast<const std::uint8_t*>(s.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

std::string zstd_of(const std::string& s) {
  std::string out(ZSTD_compressBound(s.size()), '\0');
  std::size_t size = ZSTD_compress(out.data(), out.size(), s.data(), s.size(), 3);
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

decode_result decode(const std::string& encoded, body_encoding enc, std::string& decoded,
                     std::uint64_t limit = UINT64_MAX) {
  decoded.clear();
  in_file in(memory_source(encoded));
  out_file out(string_sink(decoded));
  decode_result r = decode_body(in, limit, enc, out);
  EXPECT_TRUE(out.close());
  return r;
}

/// A page of several of the decoder's 64 KiB windows, not all alike.
std::string big_page() {
  std::string s = "<html><body>\n";
  for (int i = 0; i < 30000; ++i) s += "<p>line " + std::to_string(i * 7919 % 10007) + "</p>\n";
  return s + "</body></html>\n";
}

struct stream_case {
  const char* what;
  body_encoding enc;
  std::string (*encode)(const std::string&);
};

const stream_case stream_cases[] = {
    {"br", body_encoding::br, brotli_of},
    {"zstd", body_encoding::zstd, zstd_of},
};

TEST(DecodeBrZstd, WholeStreamsComeBackByteForByte) {
  for (const stream_case& c : stream_cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& page : {big_page(), "x"s, "\0\1\2"s}) {
      std::string decoded;
      ASSERT_EQ(decode(c.encode(page), c.enc, decoded), decode_result::ok);
      EXPECT_EQ(decoded, page);
    }
  }
}

TEST(DecodeBrZstd, BrokenStreamsAreDamaged) {
  for (const stream_case& c : stream_cases) {
    SCOPED_TRACE(c.what);
    std::string encoded = c.encode(big_page());
    std::string decoded;
    EXPECT_EQ(decode(encoded.substr(0, encoded.size() / 2), c.enc, decoded),
              decode_result::damaged);
    EXPECT_EQ(decode(encoded.substr(0, encoded.size() - 1), c.enc, decoded),
              decode_result::damaged);
    // The stretch of a larger file: the limit cuts the stream.
    EXPECT_EQ(decode(encoded, c.enc, decoded, encoded.size() - 3), decode_result::damaged);
    EXPECT_EQ(decode("", c.enc, decoded), decode_result::damaged);
    EXPECT_EQ(decode("this is no compressed stream at all", c.enc, decoded),
              decode_result::damaged);
  }
}

// A zstd frame may ask for a window of up to 2 GiB; one beyond 8 MiB is not
// decoded, so a small lying file cannot make the import take that memory.
TEST(DecodeBrZstd, ZstdWindowIsBounded) {
  const std::string empty_frame_8mib = "\x28\xb5\x2f\xfd\x00\x68\x01\x00\x00"s;
  const std::string empty_frame_128mib = "\x28\xb5\x2f\xfd\x00\x88\x01\x00\x00"s;
  std::string decoded;
  EXPECT_EQ(decode(empty_frame_8mib, body_encoding::zstd, decoded), decode_result::ok);
  EXPECT_EQ(decoded, "");
  EXPECT_EQ(decode(empty_frame_128mib, body_encoding::zstd, decoded), decode_result::damaged);
}

struct name_case {
  const char* value;
  body_encoding enc;
};

TEST(DecodeBrZstd, EncodingNames) {
  const name_case cases[] = {
      {"br", body_encoding::br},
      {" BR ", body_encoding::br},
      {"zstd", body_encoding::zstd},
      {"Zstd", body_encoding::zstd},
      {"dcb", body_encoding::unknown},
      {"dcz", body_encoding::unknown},
      {"gzip, br", body_encoding::unknown},
      {"brotli", body_encoding::unknown},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(encoding_of(c.value), c.enc);
  }
}

}  // namespace
}  // namespace tarnwick
