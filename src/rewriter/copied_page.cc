#include "rewriter/copied_page.h"

#include <utility>

#include "store/optimisations.h"

namespace tarnwick {

namespace {

// The scan's view of the cached file, which the sink keeps for its copies.
struct borrowed_source final : byte_source {
  explicit borrowed_source(byte_source& s) : source(s) {}
  std::ptrdiff_t read(char* buf, std::size_t n) override { return source.read(buf, n); }
  byte_source& source;
};

}  // namespace

copied_page::copied_page(file_system& fs, std::unique_ptr<byte_source> from,
                         std::unique_ptr<byte_sink> to)
    : fs_(fs), from_(std::move(from)), to_(std::move(to)) {}

std::unique_ptr<byte_source> copied_page::reader() {
  return std::make_unique<borrowed_source>(*from_);
}

// Sends the held bytes on: copied from the source where they lie, or
// written where the host will not copy (and from then on, every byte).
bool copied_page::settle() {
  if (failed_) return false;
  if (held_.empty()) return true;
  std::size_t done = 0;
  if (!plain_) {
    const kernel_copy_result r = fs_.copy_range_in_host(*from_, out_, *to_, held_.size());
    if (r.end == kernel_copy_end::failed) {
      failed_ = true;
      return false;
    }
    if (r.end == kernel_copy_end::refused) plain_ = true;
    // A source that ended early (cut short since the scan read it) gave
    // fewer: the scan's own bytes make up the rest.
    done = static_cast<std::size_t>(r.copied);
    copied_ += r.copied;
  }
  if (done < held_.size() && !to_->write(held_.data() + done, held_.size() - done)) {
    failed_ = true;
    return false;
  }
  out_ += held_.size();
  held_.clear();
  return true;
}

void copied_page::first_change() {
  // What is held is less than a run: one write costs less than a copy and
  // a write for the rest.
  plain_ = true;
  (void)settle();
}

bool copied_page::write(const char* data, std::size_t n) {
  if (failed_) return false;
  if (plain_ && held_.empty()) {
    if (!to_->write(data, n)) failed_ = true;
    out_ += n;
    return !failed_;
  }
  held_.append(data, n);
  return held_.size() < unchanged_run_size || settle();
}

bool copied_page::close() {
  const bool sent = settle();
  std::string().swap(held_);  // a round's jobs live on: give the room back
  return to_->close() && sent;
}

page_copy_ends page_copy_ends_for(file_system& fs, std::unique_ptr<byte_source> from,
                                  std::unique_ptr<byte_sink> to) {
  if (!optimised().kernel_pages) return {std::move(from), std::move(to), nullptr};
  auto sink = std::make_unique<copied_page>(fs, std::move(from), std::move(to));
  page_copy_ends ends;
  ends.copied = sink.get();
  ends.from = sink->reader();
  ends.to = std::move(sink);
  return ends;
}

}  // namespace tarnwick
