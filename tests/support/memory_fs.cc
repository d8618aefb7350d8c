#include "support/memory_fs.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/ascii.h"

namespace tarnwick::testing {

namespace {

struct stored_source final : byte_source {
  memory_fs& fs;
  std::string bytes;
  std::size_t pos = 0;
  stored_source(memory_fs& f, std::string b) : fs(f), bytes(std::move(b)) {}
  std::ptrdiff_t read(char* buf, std::size_t n) override {
    if (fs.read_error_after >= 0 && pos >= static_cast<std::size_t>(fs.read_error_after)) return -1;
    std::size_t limit = bytes.size();
    if (fs.read_error_after >= 0)
      limit = std::min(limit, static_cast<std::size_t>(fs.read_error_after));
    std::size_t take = std::min({n, limit - pos, fs.read_chunk});
    std::memcpy(buf, bytes.data() + pos, take);
    pos += take;
    return static_cast<std::ptrdiff_t>(take);
  }
};

struct stored_sink final : byte_sink {
  memory_fs& fs;
  std::string k;
  std::size_t written = 0;
  stored_sink(memory_fs& f, std::string key) : fs(f), k(std::move(key)) {}
  bool write(const char* data, std::size_t n) override {
    fs.write_sizes.push_back(n);
    if (fs.write_error_after >= 0 && written + n > static_cast<std::size_t>(fs.write_error_after)) {
      std::size_t part = static_cast<std::size_t>(fs.write_error_after) - written;
      fs.files[k].append(data, part);
      written += part;
      return false;
    }
    fs.files[k].append(data, n);
    written += n;
    return true;
  }
  bool close() override { return !fs.close_fails; }
};

}  // namespace

std::string memory_fs::key(const std::string& p) { return fold_case(p); }

std::unique_ptr<byte_source> memory_fs::open_read(const std::string& p) {
  calls.push_back("open_read " + p);
  auto it = files.find(key(p));
  if (it == files.end()) return nullptr;
  return std::make_unique<stored_source>(*this, it->second);
}

std::unique_ptr<byte_sink> memory_fs::open_write(const std::string& p) {
  calls.push_back("open_write " + p);
  if (refuse_create) return nullptr;
  files[key(p)].clear();
  return std::make_unique<stored_sink>(*this, key(p));
}

kernel_copy_result memory_fs::copy_in_host(byte_source& from, byte_sink& to) {
  calls.emplace_back("copy_in_host");
  if (in_host == kernel_copy_end::refused) return {};
  std::string all;
  char block[4096];
  for (std::ptrdiff_t n; (n = from.read(block, sizeof block)) > 0;)
    all.append(block, static_cast<std::size_t>(n));
  if (in_host == kernel_copy_end::failed) all.resize(all.size() / 2);
  if (!to.write(all.data(), all.size())) return {kernel_copy_end::failed, 0, 5};
  if (in_host == kernel_copy_end::failed) return {kernel_copy_end::failed, all.size(), 5};
  return {kernel_copy_end::done, all.size(), 0};
}

kernel_copy_result memory_fs::copy_range_in_host(byte_source& from, std::uint64_t offset,
                                                 byte_sink& to, std::uint64_t size) {
  calls.push_back("copy_range_in_host " + std::to_string(offset) + " " + std::to_string(size));
  auto* source = dynamic_cast<stored_source*>(&from);
  auto* sink = dynamic_cast<stored_sink*>(&to);
  if (range_in_host == kernel_copy_end::refused || source == nullptr || sink == nullptr) return {};
  const std::size_t at = std::min(static_cast<std::size_t>(offset), source->bytes.size());
  std::string part = source->bytes.substr(at, static_cast<std::size_t>(size));
  if (range_in_host == kernel_copy_end::failed) part.resize(part.size() / 2);
  files[sink->k].append(part);
  sink->written += part.size();
  if (range_in_host == kernel_copy_end::failed) return {kernel_copy_end::failed, part.size(), 5};
  return {kernel_copy_end::done, part.size(), 0};
}

bool memory_fs::remove(const std::string& p) {
  calls.push_back("remove " + p);
  return files.erase(key(p)) != 0;
}

bool memory_fs::rename(const std::string& from, const std::string& to) {
  calls.push_back("rename " + from + " " + to);
  auto it = files.find(key(from));
  if (it == files.end()) return false;
  std::string bytes = std::move(it->second);
  files.erase(it);
  files[key(to)] = std::move(bytes);
  return true;
}

bool memory_fs::can_open(const std::string& p) {
  calls.push_back("can_open " + p);
  return files.count(key(p)) != 0;
}

bool memory_fs::same_directory(const std::string& a, const std::string& b) {
  auto dir = [](const std::string& p) {
    std::size_t slash = p.rfind('\\');
    return key(slash == std::string::npos ? std::string() : p.substr(0, slash));
  };
  return dir(a) == dir(b);
}

}  // namespace tarnwick::testing
