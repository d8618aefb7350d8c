// Byte streams: the only way the program reads or writes file contents.
//
// A stream wraps a byte_source or byte_sink (a host file, a string in memory,
// or a test fake) behind a large buffer, so the hot paths (line reader, tag
// scanner, file copy) cost one virtual call per block, not per byte.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick {

/// Where an in_file gets its bytes. read() returns the count delivered,
/// 0 at the end, or -1 on an error (which in_file then treats as the end).
struct byte_source {
  virtual ~byte_source() = default;
  virtual std::ptrdiff_t read(char* buf, std::size_t n) = 0;
};

/// Where an out_file puts its bytes. write() delivers all n bytes or fails;
/// close() finishes the file and reports whether everything reached it.
struct byte_sink {
  virtual ~byte_sink() = default;
  [[nodiscard]] virtual bool write(const char* data, std::size_t n) = 0;
  [[nodiscard]] virtual bool close() = 0;
};

/// Buffered input stream. A default-constructed in_file is closed.
class in_file {
 public:
  static constexpr int eof = -1;
  static constexpr std::size_t buffer_size = 64 * 1024;

  in_file() = default;
  explicit in_file(std::unique_ptr<byte_source> source);
  in_file(in_file&&) noexcept = default;
  in_file& operator=(in_file&&) noexcept = default;

  /// True when a source is attached.
  bool is_open() const { return source_ != nullptr; }

  /// The next byte (0..255), or eof.
  int get() {
    if (pos_ == end_ && !refill()) return eof;
    return static_cast<unsigned char>(buf_[pos_++]);
  }

  /// The bytes buffered and not yet consumed; refills first when empty.
  /// An empty view means the end of the stream.
  std::string_view window();
  /// Consumes n bytes of the current window().
  void advance(std::size_t n) { pos_ += n; }

  /// Reads up to n bytes; returns the count (0 at the end).
  std::size_t read(char* dst, std::size_t n);

  /// True when the source reported an error (not the plain end).
  bool failed() const { return failed_; }

  /// Detaches the source; the stream is closed afterwards.
  void close();

 private:
  bool refill();

  std::unique_ptr<byte_source> source_;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};

/// Buffered output stream. A default-constructed out_file is closed and
/// swallows writes (as a stream that could not be opened writes nothing).
class out_file {
 public:
  static constexpr std::size_t buffer_size = 64 * 1024;

  out_file() = default;
  explicit out_file(std::unique_ptr<byte_sink> sink);
  out_file(out_file&&) noexcept = default;
  out_file& operator=(out_file&&) noexcept;
  ~out_file();

  bool is_open() const { return sink_ != nullptr; }

  void put(char c) {
    if (len_ == buffer_size) flush_buffer();
    if (buf_) buf_[len_++] = c;
  }
  void write(std::string_view bytes);

  /// Hands buffered bytes to the sink (for standard output, so progress
  /// lines appear as they are made).
  void flush();

  /// True while every write so far has reached the sink.
  bool ok() const { return ok_; }

  /// Flushes and closes; returns false when any write or the close failed.
  /// A closed stream closes again as a no-op returning true.
  [[nodiscard]] bool close();

 private:
  void flush_buffer();

  std::unique_ptr<byte_sink> sink_;
  std::unique_ptr<char[]> buf_;
  std::size_t len_ = 0;
  bool ok_ = true;
};

/// A source over bytes held in memory (tests, fuzzers).
std::unique_ptr<byte_source> memory_source(std::string bytes);

/// A sink that appends to a string owned by the caller.
std::unique_ptr<byte_sink> string_sink(std::string& target);

/// A sink that hands `inner` every byte, each "\n" as "\r\n": what the C
/// library's text streams write on Windows.
std::unique_ptr<byte_sink> crlf_sink(std::unique_ptr<byte_sink> inner);

/// What a DOS device (NUL, CON, ...) opened as a file gives: nothing to
/// read, and every write swallowed.
std::unique_ptr<byte_source> device_source();
std::unique_ptr<byte_sink> device_sink();

/// Writes a line: the text followed by "\n" (standard output's line end).
void put_line(out_file& out, std::string_view text);

}  // namespace tarnwick
