#include "view/start_page_cache.h"

#include <cassert>

namespace tarnwick::view {

namespace {

std::size_t size_of(const std::string& key, const served_start_page& page) {
  return key.size() + page.keep_head.size() + page.close_head.size() + page.body.size();
}

}  // namespace

std::string start_page_key(const start_query& q) {
  // The numbers first, each ended by a blank; the filter last, so that
  // whatever it holds it cannot run into another part.
  std::string key = std::to_string(q.pages_at);
  (key += ' ') += std::to_string(q.images_at);
  (key += ' ') += std::to_string(q.missing_at);
  (key += ' ') += std::to_string(q.orphans_at);
  key += ' ';
  key += q.filter;
  return key;
}

bool start_page_cache::holds(const snapshot& s) const {
  // The address alone could be a new state's where an old one lay.
  return state_at_ == &s && !state_.expired();
}

void start_page_cache::drop_oldest() {
  assert(!order_.empty());
  const kept& last = order_.back();
  bytes_ -= size_of(last.first, *last.second);
  by_key_.erase(last.first);
  order_.pop_back();
}

std::shared_ptr<const served_start_page> start_page_cache::find(const snapshot& s,
                                                                const start_query& q) {
  const std::string key = start_page_key(q);
  std::lock_guard hold(lock_);
  if (!holds(s)) return nullptr;
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void start_page_cache::keep(const std::shared_ptr<snapshot>& s, const start_query& q,
                            std::shared_ptr<const served_start_page> page) {
  assert(s != nullptr && page != nullptr);
  std::string key = start_page_key(q);
  const std::size_t size = size_of(key, *page);
  if (size > start_page_bytes_kept) return;
  std::lock_guard hold(lock_);
  if (!holds(*s)) {
    by_key_.clear();
    order_.clear();
    bytes_ = 0;
    state_ = s;
    state_at_ = s.get();
  }
  // Another thread made the same page meanwhile: the first one stays.
  if (by_key_.count(key) != 0) return;
  while (!order_.empty() &&
         (order_.size() >= start_pages_kept || bytes_ + size > start_page_bytes_kept))
    drop_oldest();
  order_.emplace_front(std::move(key), std::move(page));
  by_key_.emplace(order_.front().first, order_.begin());
  bytes_ += size;
}

std::size_t start_page_cache::pages() const {
  std::lock_guard hold(lock_);
  return order_.size();
}

std::size_t start_page_cache::bytes() const {
  std::lock_guard hold(lock_);
  return bytes_;
}

}  // namespace tarnwick::view
