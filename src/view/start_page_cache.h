// The start pages already made, kept to be served again: a state of the
// collection never changes, so the page one query makes of it is the same
// bytes every time. A few pages, the ones asked for last, are kept for the
// state served now; a page of another state is never handed out, and the
// first page kept for a new state drops the old state's.
//
// Thread safety: every member may be called from any thread at once.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/kernel_send.h"
#include "view/live_collection.h"
#include "view/start_page.h"

namespace tarnwick::view {

/// The most start pages kept at once, whatever their size.
constexpr std::size_t start_pages_kept = 32;

/// The most bytes the pages kept may hold together (heads, bodies and
/// keys): a page of the longest rows is a few hundred KiB, and a client
/// that walks through every filter finds the oldest ones dropped.
constexpr std::size_t start_page_bytes_kept = 8 * 1024 * 1024;

/// A start page as it goes out, made once: its status line and fields for
/// a connection that stays open and for one that ends after it, then its
/// body. Shared by every answer that sends it; never changed once kept.
struct served_start_page {
  std::string keep_head, close_head, body;
  /// The body again, for the kernel to send without a copy through the
  /// program; null, or not held, where it cannot (the body is sent then).
  std::unique_ptr<const kernel_bytes> kernel;
};

/// The key a query is kept under: every part of it the page shows, each
/// told apart from the next whatever bytes the filter holds.
std::string start_page_key(const start_query& q);

class start_page_cache {
 public:
  /// The page kept for `q` made from state `s`; null when there is none.
  /// A page found counts as the one asked for last.
  std::shared_ptr<const served_start_page> find(const snapshot& s, const start_query& q);

  /// Keeps `page` as what `q` makes of state `s`; the pages of any other
  /// state are dropped first, and the ones asked for longest ago when the
  /// limits are passed. A page bigger than start_page_bytes_kept is not
  /// kept.
  void keep(const std::shared_ptr<snapshot>& s, const start_query& q,
            std::shared_ptr<const served_start_page> page);

  /// How many pages are kept, and their bytes together.
  std::size_t pages() const;
  std::size_t bytes() const;

 private:
  using kept = std::pair<std::string, std::shared_ptr<const served_start_page>>;

  // REQUIRES: lock_ held.
  bool holds(const snapshot& s) const;
  void drop_oldest();

  mutable std::mutex lock_;
  // The state the pages are of. Not owned: an old state goes as soon as
  // no answer uses it, and its pages are then found for nothing.
  std::weak_ptr<snapshot> state_;
  const snapshot* state_at_ = nullptr;
  std::list<kept> order_;  // the one asked for last first
  std::unordered_map<std::string_view, std::list<kept>::iterator> by_key_;  // keys in order_
  std::size_t bytes_ = 0;
};

}  // namespace tarnwick::view
