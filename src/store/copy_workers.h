// Copies made on threads of their own while the run's thread goes on with
// the next entries. The run's thread reserves each copy's name, hands the
// copy on, and settles the copies in the order it handed them on: only then
// does it say what failed and take a failed copy's entry off its list, so
// the messages come in the order, and with the words, of copies made at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/fs.h"
#include "store/copy.h"
#include "store/entry.h"
#include "store/messages.h"

namespace tarnwick {

/// The copies handed to the workers and not settled yet, and the workers.
/// Every member is called on the run's own thread.
class copy_workers {
 public:
  copy_workers() = default;
  copy_workers(const copy_workers&) = delete;
  copy_workers& operator=(const copy_workers&) = delete;
  /// Lets the workers finish what they hold and joins them.
  ~copy_workers();

  /// True once start has run.
  bool started() const { return !threads_.empty(); }

  /// Starts `threads` workers (at least one) that copy with `fs`, holding
  /// at most `in_flight` copies (at least one) not settled at once.
  void start(file_system& fs, std::size_t threads, std::size_t in_flight);

  /// Hands on the copy of `source` to `to`, the reserved file `path`, for
  /// the entry `e` of `st`. When `in_flight` copies are not settled, the
  /// oldest is settled first.
  void submit(const platform& os, entry_store& st, entry* e, std::string path,
              std::unique_ptr<byte_source> source, std::unique_ptr<reserved_file> to);

  /// True while some copy is not settled.
  bool any_pending() const { return !jobs_.empty(); }

  /// True while the copy for entry `e` is not settled.
  bool is_pending(const entry* e) const;

  /// Settles every copy up to and including the one to `path` (its letter
  /// case aside), when that one is not settled yet; else does nothing.
  void settle_through(const platform& os, entry_store& st, std::string_view path);

  /// Settles every copy.
  void settle_all(const platform& os, entry_store& st);

 private:
  struct job {
    entry* e = nullptr;
    std::string path;
    std::unique_ptr<byte_source> source;
    std::unique_ptr<reserved_file> to;
    copy_result result = copy_result::copied;
    bool removed = false;  // a copy that broke off was taken away
    bool done = false;     // under mutex_
  };

  void work();
  static void copy(file_system& fs, job& j);
  void settle_oldest(const platform& os, entry_store& st);

  file_system* fs_ = nullptr;
  std::size_t in_flight_ = 1;
  std::deque<std::unique_ptr<job>> jobs_;                // handed on, oldest first
  std::unordered_map<std::string, const job*> by_path_;  // by folded path

  std::mutex mutex_;
  std::condition_variable work_ready_, job_done_;
  // Copies waiting that wake the idle workers.
  static constexpr std::size_t wake_batch = 8;
  std::deque<job*> todo_;  // under mutex_
  std::size_t idle_ = 0;   // workers waiting for work, under mutex_
  bool settling_ = false;  // the run's thread waits for a copy, under mutex_
  bool stopping_ = false;  // under mutex_
  std::vector<std::thread> threads_;
};

}  // namespace tarnwick
