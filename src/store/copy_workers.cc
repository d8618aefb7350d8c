// The copy workers: a queue, a few threads, and the settling in order.
#include "store/copy_workers.h"

#include <algorithm>
#include <utility>

#include "platform/ascii.h"

namespace tarnwick {

copy_workers::~copy_workers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void copy_workers::start(file_system& fs, std::size_t threads, std::size_t in_flight) {
  fs_ = &fs;
  in_flight_ = std::max<std::size_t>(in_flight, 1);
  threads = std::max<std::size_t>(threads, 1);
  for (std::size_t k = 0; k < threads; ++k) threads_.emplace_back([this] { work(); });
}

void copy_workers::submit(const platform& os, entry_store& st, entry* e, std::string path,
                          std::unique_ptr<byte_source> source, std::unique_ptr<reserved_file> to) {
  while (jobs_.size() >= in_flight_) settle_oldest(os, st);
  auto j = std::make_unique<job>();
  j->e = e;
  j->path = std::move(path);
  j->source = std::move(source);
  j->to = std::move(to);
  by_path_.insert_or_assign(fold_case(j->path), j.get());
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    todo_.push_back(j.get());
    // Waking a worker for every copy would cost the host more than many a
    // copy: they are woken a batch at a time, and by a settle that waits.
    wake = idle_ != 0 && todo_.size() >= wake_batch;
  }
  jobs_.push_back(std::move(j));
  if (wake) work_ready_.notify_all();
}

bool copy_workers::is_pending(const entry* e) const {
  return std::any_of(jobs_.begin(), jobs_.end(),
                     [e](const std::unique_ptr<job>& j) { return j->e == e; });
}

void copy_workers::settle_through(const platform& os, entry_store& st, std::string_view path) {
  if (jobs_.empty()) return;
  const auto found = by_path_.find(fold_case(path));
  if (found == by_path_.end()) return;
  const job* last = found->second;
  for (;;) {
    const bool was_last = jobs_.front().get() == last;
    settle_oldest(os, st);
    if (was_last) return;
  }
}

void copy_workers::settle_all(const platform& os, entry_store& st) {
  while (!jobs_.empty()) settle_oldest(os, st);
}

void copy_workers::settle_oldest(const platform& os, entry_store& st) {
  job& j = *jobs_.front();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!j.done) {
      if (idle_ != 0) work_ready_.notify_all();
      settling_ = true;
      job_done_.wait(lock, [&j] { return j.done; });
      settling_ = false;
    }
  }
  // The words and the order of copy_file's failures, made where it fails.
  const bool there =
      j.result == copy_result::copied || (j.result == copy_result::failed && !j.removed);
  j.to->settle(there);
  if (j.result == copy_result::failed) report_partial_copy(os, j.path, j.removed);
  if (copy_failed(j.result, true)) {
    report_left_for_later(os, j.path);
    drop_entries(st, {j.e});
  }
  by_path_.erase(fold_case(j.path));
  jobs_.pop_front();
}

void copy_workers::copy(file_system& fs, job& j) {
  std::unique_ptr<byte_sink> dst = j.to->open();
  if (!dst) {
    j.result = copy_result::no_destination;
  } else {
    bool ok = copy_all(fs, *j.source, *dst);
    if (!dst->close()) ok = false;
    dst.reset();
    if (!ok) {
      j.result = copy_result::failed;
      j.removed = j.to->remove();
    }
  }
  j.source.reset();
}

void copy_workers::work() {
  for (;;) {
    job* j = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!stopping_ && todo_.empty()) {
        ++idle_;
        work_ready_.wait(lock, [this] { return stopping_ || !todo_.empty(); });
        --idle_;
      }
      if (todo_.empty()) return;
      j = todo_.front();
      todo_.pop_front();
    }
    copy(*fs_, *j);
    bool waited_for = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      j->done = true;
      waited_for = settling_;
    }
    if (waited_for) job_done_.notify_all();
  }
}

}  // namespace tarnwick
