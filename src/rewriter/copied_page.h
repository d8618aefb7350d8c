// A page collected in this run as the page pass writes it: a page the pass
// leaves as it came is copied from the cached file inside the host (a
// reflink or a server-side copy where the file system has one), and so is
// every whole run of unchanged bytes before a changed page's first change;
// the rest goes through the program's buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/fs.h"
#include "platform/stream.h"

namespace tarnwick {

/// The most unchanged bytes held back before they are copied inside the
/// host: as many as an out_file hands on at once, so the copy costs one
/// call where the write would have cost one.
constexpr std::size_t unchanged_run_size = out_file::buffer_size;

/// The sink of a new page's copy, over `to` (the new page, opened by `fs`
/// for writing, nothing written yet) and `from` (the cached file, opened
/// by `fs`, nothing read yet), which it owns: the scan reads `from`
/// through reader(). Until first_change() every byte written is the
/// source's own at the same place: it is held, and each unchanged_run_size
/// of it, and what is held at the close, goes out by a copy inside the
/// host (file_system::copy_range_in_host). What is held at the first
/// change is written, as is everything after it, and everything once the
/// host refused a copy. What reaches `to` is always exactly what was
/// written to this sink.
class copied_page final : public byte_sink {
 public:
  copied_page(file_system& fs, std::unique_ptr<byte_source> from, std::unique_ptr<byte_sink> to);

  /// A source that reads `from` for the scan; valid while this sink lives.
  std::unique_ptr<byte_source> reader();

  /// The scan is about to write its first byte that differs from the
  /// source's: what is held is written now, and everything after it.
  void first_change();

  bool write(const char* data, std::size_t n) override;
  bool close() override;

  /// How many bytes went out by copies inside the host.
  std::uint64_t copied_in_host() const { return copied_; }

 private:
  bool settle();

  file_system& fs_;
  std::unique_ptr<byte_source> from_;
  std::unique_ptr<byte_sink> to_;
  std::string held_;       // unchanged bytes not yet gone out
  std::uint64_t out_ = 0;  // bytes gone out so far (source and page alike)
  std::uint64_t copied_ = 0;
  bool plain_ = false;  // changed, or the host refused: write every byte
  bool failed_ = false;
};

/// The two ends of a new page's copy: what the scan reads and where it
/// writes, through a copied_page (`copied`, which `to` is) where the
/// optimisation is in use, else the files themselves.
struct page_copy_ends {
  std::unique_ptr<byte_source> from;
  std::unique_ptr<byte_sink> to;
  copied_page* copied = nullptr;
};

/// The ends for a new page's copy from `from` to `to`, both open.
page_copy_ends page_copy_ends_for(file_system& fs, std::unique_ptr<byte_source> from,
                                  std::unique_ptr<byte_sink> to);

}  // namespace tarnwick
