#include "intake/tests_ahead.h"

#include <exception>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "intake/fat.h"
#include "platform/open_table.h"
#include "platform/stream.h"
#include "store/report.h"
#include "text/lines.h"

namespace tarnwick {

namespace {

// The words of a table line up to the cached file's (the fourth).
constexpr int cached_file_word = 4;

// The part of a DOS path that names its directory: up to its last
// separator, else its drive, else nothing (the current directory).
std::string_view directory_part(std::string_view dos_path) {
  const std::size_t last = dos_path.find_last_of("\\/");
  if (last != std::string_view::npos) return dos_path.substr(0, last + 1);
  if (dos_path.size() >= 2 && dos_path[1] == ':') return dos_path.substr(0, 2);
  return {};
}

}  // namespace

cached_file_tests::cached_file_tests(const file_system& fs, const paths& where,
                                     std::size_t batches_ahead)
    : batches_ahead_(batches_ahead == 0 ? 1 : batches_ahead),
      answers_(new std::uint64_t[batches_ahead_ * batch]),
      filled_for_(batches_ahead_) {
  try {
    for (std::size_t t = 0; t < thread_count; ++t) {
      std::unique_ptr<file_system> own = fs.make_sibling();
      if (!own) break;
      threads_.emplace_back(&cached_file_tests::test_lines, this, t, std::move(own), where);
    }
  } catch (const std::exception&) {
    // No memory or no thread more: the ones started stop below.
  }
  // Each batch has its thread: with fewer, no line is answered.
  if (threads_.size() < thread_count) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }
}

cached_file_tests::~cached_file_tests() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  room_.notify_all();
  for (std::thread& t : threads_) t.join();
}

std::uint64_t cached_file_tests::answer_for(std::string_view cached_file, bool readable) {
  const std::uint64_t h = finish_hash(hash_bytes<false>(0xbe5466cf34e90c6cULL, cached_file));
  return (h & ~std::uint64_t{1}) | (readable ? 1 : 0);
}

bool cached_file_tests::found_readable(std::size_t line, const std::string& cached_file) {
  if (threads_.empty()) return false;
  const std::size_t number = line / batch;
  const std::size_t& filled_for = filled_for_[number % batches_ahead_];
  std::unique_lock<std::mutex> lock(mutex_);
  answered_.wait(lock,
                 [&] { return filled_for == number + 1 || finished_[number % thread_count]; });
  // The table read twice may differ where it changed between the reads.
  const bool readable =
      filled_for == number + 1 && answers_of(number)[line % batch] == answer_for(cached_file, true);
  asked_ = line + 1;
  lock.unlock();
  if ((line + 1) % batch == 0) room_.notify_all();
  return readable;
}

// False once the intake needs no more; waits while the batch's slot still
// holds answers the intake has not asked for.
bool cached_file_tests::room_for(std::size_t batch_number) {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [&] {
    return stop_ || batch_number < batches_ahead_ ||
           asked_ >= (batch_number - batches_ahead_ + 1) * batch;
  });
  return !stop_;
}

void cached_file_tests::test_lines(std::size_t thread, std::unique_ptr<file_system> fs,
                                   paths where) {
  in_file table = open_in(*fs, where.fatindex);
  line_state ls;
  if (table.is_open() && (read_line(ls, table, ls.text), ls.text == fat_header)) {
    const std::string report(report_file_name);
    // Whether the files named with a directory part lie apart from every
    // file the run makes, changes or deletes, asked once per directory.
    std::unordered_map<std::string, bool> apart;
    std::string cached_file;
    std::uint64_t* slot = nullptr;  // the answers of batch `number`
    std::size_t number = 0;         // of the batch in `slot`
    bool going = true;
    const auto hand_over = [&](std::size_t filled) {
      // Past the table's end a batch holds no line.
      for (std::size_t k = filled; k < batch; ++k) slot[k] = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        filled_for_[number % batches_ahead_] = number + 1;
      }
      answered_.notify_all();
      slot = nullptr;
    };
    std::size_t line = 0;  // lines read
    for (; going; ++line) {
      if (line / batch % thread_count != thread) {
        // Another thread's line is only passed over: where it lies plain in
        // the buffer, it is not copied out.
        std::string_view passed;
        if (!read_plain_line(table, passed) && read_line(ls, table, ls.text) != 0) break;
        continue;
      }
      if (read_line(ls, table, ls.text) != 0) break;
      if (slot == nullptr) {
        number = line / batch;
        going = room_for(number);
        if (!going) break;
        slot = answers_of(number);
      }
      for (int word = 1; word <= cached_file_word; ++word) next_word(ls, cached_file);
      const std::string dir(directory_part(cached_file));
      auto known = apart.find(dir);
      if (known == apart.end()) {
        const std::string probe = dir + std::string(directory_probe_name);
        known = apart
                    .emplace(dir, !fs->same_directory(probe, where.pagetemp) &&
                                      !fs->same_directory(probe, report))
                    .first;
      }
      slot[line % batch] =
          answer_for(cached_file, known->second && fs->can_open_unlinked(cached_file));
      if (line % batch == batch - 1) hand_over(batch);
    }
    // The table ended within this thread's last batch.
    if (slot != nullptr && going) hand_over(line - number * batch);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_[thread] = true;
  }
  answered_.notify_all();
}

}  // namespace tarnwick
