#include "platform/stream.h"

#include <algorithm>
#include <cstring>

namespace tarnwick {

in_file::in_file(std::unique_ptr<byte_source> source)
    : source_(std::move(source)), buf_(new char[buffer_size]) {}

bool in_file::refill() {
  if (!source_ || at_end_) return false;
  std::ptrdiff_t got = source_->read(buf_.get(), buffer_size);
  if (got <= 0) {
    at_end_ = true;
    failed_ = got < 0;
    pos_ = end_ = 0;
    return false;
  }
  pos_ = 0;
  end_ = static_cast<std::size_t>(got);
  return true;
}

std::string_view in_file::window() {
  if (pos_ == end_ && !refill()) return {};
  return {buf_.get() + pos_, end_ - pos_};
}

std::size_t in_file::read(char* dst, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    std::string_view w = window();
    if (w.empty()) break;
    std::size_t take = std::min(w.size(), n - done);
    std::memcpy(dst + done, w.data(), take);
    advance(take);
    done += take;
  }
  return done;
}

void in_file::close() {
  source_.reset();
  buf_.reset();
  pos_ = end_ = 0;
  at_end_ = true;
}

out_file::out_file(std::unique_ptr<byte_sink> sink)
    : sink_(std::move(sink)), buf_(new char[buffer_size]) {}

out_file& out_file::operator=(out_file&& other) noexcept {
  if (this != &other) {
    (void)close();
    sink_ = std::move(other.sink_);
    buf_ = std::move(other.buf_);
    len_ = other.len_;
    ok_ = other.ok_;
    other.len_ = 0;
  }
  return *this;
}

out_file::~out_file() { (void)close(); }

void out_file::flush_buffer() {
  if (len_ > 0 && sink_) {
    if (!sink_->write(buf_.get(), len_)) ok_ = false;
  }
  len_ = 0;
}

void out_file::write(std::string_view bytes) {
  if (!sink_) return;
  if (bytes.size() >= buffer_size) {
    flush_buffer();
    if (!sink_->write(bytes.data(), bytes.size())) ok_ = false;
    return;
  }
  if (len_ + bytes.size() > buffer_size) flush_buffer();
  std::memcpy(buf_.get() + len_, bytes.data(), bytes.size());
  len_ += bytes.size();
}

void out_file::flush() { flush_buffer(); }

bool out_file::close() {
  if (!sink_) return true;
  flush_buffer();
  bool closed = sink_->close();
  sink_.reset();
  buf_.reset();
  bool result = ok_ && closed;
  ok_ = true;
  return result;
}

namespace {

struct memory_source_impl final : byte_source {
  explicit memory_source_impl(std::string b) : bytes(std::move(b)) {}
  std::ptrdiff_t read(char* buf, std::size_t n) override {
    std::size_t take = std::min(n, bytes.size() - pos);
    std::memcpy(buf, bytes.data() + pos, take);
    pos += take;
    return static_cast<std::ptrdiff_t>(take);
  }
  std::string bytes;
  std::size_t pos = 0;
};

struct string_sink_impl final : byte_sink {
  explicit string_sink_impl(std::string& t) : target(t) {}
  bool write(const char* data, std::size_t n) override {
    target.append(data, n);
    return true;
  }
  bool close() override { return true; }
  std::string& target;
};

struct crlf_sink_impl final : byte_sink {
  explicit crlf_sink_impl(std::unique_ptr<byte_sink> i) : inner(std::move(i)) {}
  bool write(const char* data, std::size_t n) override {
    for (std::size_t from = 0; from < n;) {
      const void* nl = std::memchr(data + from, '\n', n - from);
      const std::size_t to = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data) : n;
      if (to > from && !inner->write(data + from, to - from)) return false;
      if (to == n) break;
      if (!inner->write("\r\n", 2)) return false;
      from = to + 1;
    }
    return true;
  }
  bool close() override { return inner->close(); }
  std::unique_ptr<byte_sink> inner;
};

struct empty_source final : byte_source {
  std::ptrdiff_t read(char*, std::size_t) override { return 0; }
};

struct discard_sink final : byte_sink {
  bool write(const char*, std::size_t) override { return true; }
  bool close() override { return true; }
};

}  // namespace

std::unique_ptr<byte_source> device_source() { return std::make_unique<empty_source>(); }
std::unique_ptr<byte_sink> device_sink() { return std::make_unique<discard_sink>(); }

std::unique_ptr<byte_source> memory_source(std::string bytes) {
  return std::make_unique<memory_source_impl>(std::move(bytes));
}

std::unique_ptr<byte_sink> string_sink(std::string& target) {
  return std::make_unique<string_sink_impl>(target);
}

std::unique_ptr<byte_sink> crlf_sink(std::unique_ptr<byte_sink> inner) {
  return std::make_unique<crlf_sink_impl>(std::move(inner));
}

void put_line(out_file& out, std::string_view text) {
  out.write(text);
  out.put('\n');
}

}  // namespace tarnwick
