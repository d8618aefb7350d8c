// An in-memory DOS file system for the intake tests: names ignore letter
// case, every call is recorded, and reads, writes and closes can be made to
// fail part-way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace tarnwick::testing {

// Open sources and sinks refer back to this object, so it must outlive them.
struct memory_fs final : file_system {
  // Folds just the ASCII letters, so C:\out\a.htm and C:\OUT\A.HTM are one file; other bytes stay
  // as they are.
  static std::string key(const std::string& p) {
    std::string k = p;
    for (char& c : k)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return k;
  }

  std::map<std::string, std::string> files;  // by upper-cased path
  // Paths are recorded as the caller spelled them, not as keys, and failed calls are recorded too.
  std::vector<std::string> calls;            // "open_read X", "can_open X", ...
  std::vector<std::size_t> write_sizes;      // the size of every write

  // Failure injection. A negative value means never.
  std::ptrdiff_t read_error_after = -1;   // deliver this many bytes, then -1
  // Counted per open sink, not over the whole file system.
  std::ptrdiff_t write_error_after = -1;  // accept this many bytes, then fail
  bool close_fails = false;
  bool refuse_create = false;
  std::size_t read_chunk = static_cast<std::size_t>(-1);  // most bytes per read

  void add(const std::string& path, std::string bytes) { files[key(path)] = std::move(bytes); }
  bool has(const std::string& path) const { return files.count(key(path)) != 0; }
  // Throws std::out_of_range when there is no such file.
  const std::string& content(const std::string& path) { return files.at(key(path)); }

  struct source final : byte_source {
    memory_fs& fs;
    // A copy taken at opening, so a later write or remove does not disturb an open reader.
    std::string bytes;
    std::size_t pos = 0;
    source(memory_fs& f, std::string b) : fs(f), bytes(std::move(b)) {}
    std::ptrdiff_t read(char* buf, std::size_t n) override {
      // With a limit of 10, reads of 8 bytes deliver 8, then 2, then fail. A file shorter than the
      // limit ends normally with 0.
      if (fs.read_error_after >= 0 && pos >= static_cast<std::size_t>(fs.read_error_after))
        return -1;
      std::size_t limit = bytes.size();
      if (fs.read_error_after >= 0)
        limit = std::min(limit, static_cast<std::size_t>(fs.read_error_after));
      std::size_t take = std::min({n, limit - pos, fs.read_chunk});
      std::memcpy(buf, bytes.data() + pos, take);
      pos += take;
      return static_cast<std::ptrdiff_t>(take);
    }
  };

  struct sink final : byte_sink {
    memory_fs& fs;
    std::string k;
    std::size_t written = 0;
    sink(memory_fs& f, std::string key) : fs(f), k(std::move(key)) {}
    bool write(const char* data, std::size_t n) override {
      fs.write_sizes.push_back(n);
      if (fs.write_error_after >= 0 &&
          written + n > static_cast<std::size_t>(fs.write_error_after)) {
        // Keeps the part that still fits, as a full disk would: with a limit of 20000 and 16384
        // bytes written, the next 16384 store 3616 and fail.
        std::size_t part = static_cast<std::size_t>(fs.write_error_after) - written;
        fs.files[k].append(data, part);
        written += part;
        return false;
      }
      fs.files[k].append(data, n);
      written += n;
      return true;
    }
    // Even when closing fails, the bytes written stay in the file.
    bool close() override { return !fs.close_fails; }
  };

  std::unique_ptr<byte_source> open_read(const std::string& p) override {
    calls.push_back("open_read " + p);
    auto it = files.find(key(p));
    if (it == files.end()) return nullptr;
    return std::make_unique<source>(*this, it->second);
  }
  std::unique_ptr<byte_sink> open_write(const std::string& p) override {
    calls.push_back("open_write " + p);
    // Refused before the clearing below, so an existing file keeps its content.
    if (refuse_create) return nullptr;
    // The file exists, empty, from the opening on, even if nothing is written.
    files[key(p)].clear();
    return std::make_unique<sink>(*this, key(p));
  }
  bool remove(const std::string& p) override {
    calls.push_back("remove " + p);
    return files.erase(key(p)) != 0;
  }
  bool rename(const std::string& from, const std::string& to) override {
    calls.push_back("rename " + from + " " + to);
    auto it = files.find(key(from));
    if (it == files.end()) return false;
    // Taken out before the erase makes the iterator invalid. An existing target is replaced.
    std::string bytes = std::move(it->second);
    files.erase(it);
    files[key(to)] = std::move(bytes);
    return true;
  }
  bool can_open(const std::string& p) override {
    calls.push_back("can_open " + p);
    return files.count(key(p)) != 0;
  }
};

/// A run over a memory_fs, with standard output and error captured.
struct memory_world {
  memory_fs fs;
  text_screen screen;
  std::string out_bytes, err_bytes;
  out_file out{string_sink(out_bytes)};
  out_file err{string_sink(err_bytes)};
  // Declared last because members are initialised in order and the run is built from the four
  // above.
  run r{platform{fs, screen, out, err}};

  std::string out_text() {
    // Output may still be buffered, so it is flushed before the bytes are read.
    out.flush();
    return out_bytes;
  }
  std::string err_text() {
    err.flush();
    return err_bytes;
  }
};

}  // namespace tarnwick::testing
