// A file system for tests that wraps another one (usually the real one of a
// test_world) and fails on request: writes after a number of bytes, closes,
// renames, or the opening of files for writing. Only paths that contain
// `only` (ignoring letter case; empty: every path) are affected. Every call
// is recorded, so a test can tell what was removed or renamed; with nothing
// set to fail it only watches. It can also allow only so many files open at
// once, as a low descriptor limit does (every path counts then).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/fs.h"

namespace tarnwick::testing {

struct failing_fs final : file_system {
  explicit failing_fs(file_system& real) : inner(real) {}

  file_system& inner;
  std::string only;                      // affected paths contain this
  std::ptrdiff_t write_fail_after = -1;  // bytes a sink takes, then fails
  bool close_fails = false;
  bool rename_fails = false;
  bool refuse_write = false;              // open_write gives null
  bool refuse_read = false;               // open_read gives null (can_open still says yes)
  std::size_t reads_before_refusal = 0;   // opens refuse_read lets through first
  std::ptrdiff_t read_fail_after = -1;    // bytes a source gives, then -1
  std::string read_refusal;               // non-empty: opening for reading fails, for this reason
  std::vector<std::string> calls;         // "open_write X", "rename X Y", ...
  std::vector<std::string> range_copies;  // "OFFSET SIZE" of each copy_range_in_host
  std::mutex range_copies_lock;
  std::vector<std::string> reads;        // every path opened for reading
  std::vector<std::string> writes;       // opened for writing, removed, renamed onto
  std::ptrdiff_t max_open = -1;          // files open at once; more opens fail
  bool limit_hidden = false;             // open_files_left does not tell of max_open
  std::atomic<std::size_t> open_now{0};  // closed on any thread
  std::size_t refused_opens = 0;         // opens max_open refused

  static std::string upper(std::string_view s) { return fold_case(s); }
  bool affects(const std::string& path) const {
    return only.empty() || upper(path).find(upper(only)) != std::string::npos;
  }

  // Passes bytes on until its limit, then delivers what still fits (as a
  // full disk does) and fails.
  struct sink final : byte_sink {
    std::unique_ptr<byte_sink> to;
    std::ptrdiff_t left;  // negative: no limit
    bool close_fails;
    bool broken = false;
    sink(std::unique_ptr<byte_sink> t, std::ptrdiff_t l, bool cf)
        : to(std::move(t)), left(l), close_fails(cf) {}
    bool write(const char* data, std::size_t n) override {
      if (broken) return false;
      if (left >= 0 && n > static_cast<std::size_t>(left)) {
        const std::size_t fits = static_cast<std::size_t>(left);
        if (fits > 0) (void)to->write(data, fits);
        left = 0;
        broken = true;
        return false;
      }
      if (left >= 0) left -= static_cast<std::ptrdiff_t>(n);
      return to->write(data, n);
    }
    bool close() override {
      const bool ok = to->close();
      return ok && !close_fails;
    }
  };

  // Delivers its limit of bytes, then reports a read error.
  struct source final : byte_source {
    std::unique_ptr<byte_source> from;
    std::ptrdiff_t left;
    source(std::unique_ptr<byte_source> f, std::ptrdiff_t l) : from(std::move(f)), left(l) {}
    std::ptrdiff_t read(char* buf, std::size_t n) override {
      if (left == 0) return -1;
      const std::ptrdiff_t got = from->read(buf, std::min(n, static_cast<std::size_t>(left)));
      if (got > 0) left -= got;
      return got;
    }
  };

  // Counts itself among the open files while it lives.
  struct counted_source final : byte_source {
    std::unique_ptr<byte_source> from;
    std::atomic<std::size_t>& open;
    counted_source(std::unique_ptr<byte_source> f, std::atomic<std::size_t>& o)
        : from(std::move(f)), open(o) {}
    ~counted_source() override { --open; }
    std::ptrdiff_t read(char* buf, std::size_t n) override { return from->read(buf, n); }
  };
  struct counted_sink final : byte_sink {
    std::unique_ptr<byte_sink> to;
    std::atomic<std::size_t>& open;
    counted_sink(std::unique_ptr<byte_sink> t, std::atomic<std::size_t>& o)
        : to(std::move(t)), open(o) {}
    ~counted_sink() override { --open; }
    bool write(const char* data, std::size_t n) override { return to->write(data, n); }
    bool close() override { return to->close(); }
  };

  bool at_open_limit() {
    if (max_open < 0 || open_now < static_cast<std::size_t>(max_open)) return false;
    ++refused_opens;
    return true;
  }
  template <typename Stream, typename Counted>
  std::unique_ptr<Stream> counted(std::unique_ptr<Stream> s) {
    if (!s || max_open < 0) return s;
    ++open_now;
    return std::make_unique<Counted>(std::move(s), open_now);
  }
  std::unique_ptr<byte_source> counted_read(std::unique_ptr<byte_source> s) {
    return counted<byte_source, counted_source>(std::move(s));
  }
  std::unique_ptr<byte_sink> counted_write(std::unique_ptr<byte_sink> s) {
    return counted<byte_sink, counted_sink>(std::move(s));
  }

  // Passed on to the real file system where both ends are its own files
  // and nothing is set to fail them; refused otherwise. Called on the page
  // pass's other threads too, so it keeps its own record.
  kernel_copy_result copy_range_in_host(byte_source& from, std::uint64_t offset, byte_sink& to,
                                        std::uint64_t size) override {
    {
      const std::lock_guard<std::mutex> hold(range_copies_lock);
      range_copies.push_back(std::to_string(offset) + " " + std::to_string(size));
    }
    byte_sink* real = &to;
    if (auto* s = dynamic_cast<sink*>(&to)) {
      if (s->left >= 0 || s->broken) return {};
      real = s->to.get();
    }
    return inner.copy_range_in_host(from, offset, *real, size);
  }

  std::unique_ptr<byte_source> open_read(const std::string& p) override {
    std::string reason;
    return try_open_read(p, reason);
  }
  std::unique_ptr<byte_source> try_open_read(const std::string& p, std::string& reason) override {
    calls.push_back("open_read " + p);
    reads.push_back(p);
    if (at_open_limit()) return nullptr;
    if (!read_refusal.empty() && affects(p)) {
      reason = read_refusal;
      return nullptr;
    }
    if (refuse_read && affects(p)) {
      if (reads_before_refusal == 0) return nullptr;
      --reads_before_refusal;
    }
    auto real = inner.try_open_read(p, reason);
    if (!real || read_fail_after < 0 || !affects(p)) return counted_read(std::move(real));
    return counted_read(std::make_unique<source>(std::move(real), read_fail_after));
  }
  std::unique_ptr<byte_sink> open_write(const std::string& p) override {
    calls.push_back("open_write " + p);
    writes.push_back(p);
    if (at_open_limit()) return nullptr;
    if (!affects(p)) return counted_write(inner.open_write(p));
    if (refuse_write) return nullptr;
    auto real = inner.open_write(p);
    if (!real) return nullptr;
    return counted_write(std::make_unique<sink>(std::move(real), write_fail_after, close_fails));
  }
  // Fails as open_write does.
  std::unique_ptr<byte_sink> create_new(const std::string& p) override {
    calls.push_back("create_new " + p);
    writes.push_back(p);
    if (at_open_limit()) return nullptr;
    if (!affects(p)) return counted_write(inner.create_new(p));
    if (refuse_write) return nullptr;
    auto real = inner.create_new(p);
    if (!real) return nullptr;
    return counted_write(std::make_unique<sink>(std::move(real), write_fail_after, close_fails));
  }
  bool name_taken(const std::string& p) override {
    calls.push_back("name_taken " + p);
    return inner.name_taken(p);
  }
  std::size_t open_files_left() override {
    if (max_open < 0 || limit_hidden) return inner.open_files_left();
    return static_cast<std::size_t>(max_open) - std::min<std::size_t>(open_now, max_open);
  }
  bool remove(const std::string& p) override {
    calls.push_back("remove " + p);
    writes.push_back(p);
    return inner.remove(p);
  }
  bool rename(const std::string& from, const std::string& to) override {
    calls.push_back("rename " + from + " " + to);
    writes.push_back(to);
    if (rename_fails && (affects(from) || affects(to))) return false;
    return inner.rename(from, to);
  }
  bool can_open(const std::string& p) override {
    calls.push_back("can_open " + p);
    return inner.can_open(p);
  }
  bool can_replace(const std::string& p) override { return inner.can_replace(p); }
  bool prefix_directory_exists(const std::string& p) override {
    return inner.prefix_directory_exists(p);
  }
  bool same_directory(const std::string& a, const std::string& b) override {
    return inner.same_directory(a, b);
  }
  bool same_file(const std::string& a, const std::string& b) override {
    return inner.same_file(a, b);
  }
};

}  // namespace tarnwick::testing
