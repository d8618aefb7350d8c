// The cached files of the table's lines, tested on threads of their own
// ahead of the intake (while the indexes are read), so that a run that
// finds nothing new does not wait for a test of every line on its own
// thread.
//
// Each thread reads the table itself, with a file system of its own, and
// says of the lines of its batches only "its file can be read", and only
// where nothing the run does could change that before the intake reaches
// the line: a regular file reached through no link, in neither the pages'
// directory nor the report's. Every other line is "not known", and the
// intake tests it at its turn, as without this. An answer holds a hash of
// the name tested, so that a table that changed between the two reads
// gives "not known" for the lines that differ.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "store/paths.h"

namespace tarnwick {

class cached_file_tests {
 public:
  /// Starts the threads over the table at where.fatindex, each with a
  /// sibling of `fs` (file_system::make_sibling). Where `fs` has none,
  /// nothing starts and every line is not known. `batches_ahead`: how many
  /// batches may be tested ahead of the line last asked.
  cached_file_tests(const file_system& fs, const paths& where,
                    std::size_t batches_ahead = default_batches_ahead);
  /// Stops the threads, wherever they are.
  ~cached_file_tests();
  cached_file_tests(const cached_file_tests&) = delete;
  cached_file_tests& operator=(const cached_file_tests&) = delete;

  /// True when the cached file of entry line `line` (0 for the first line
  /// after the header, counted as read_line gives them) is `cached_file`
  /// and was found readable. Every line is asked, in order, once. Waits for
  /// the thread that tests the line to reach it.
  bool found_readable(std::size_t line, const std::string& cached_file);

  /// The threads; each reads the whole table and tests every
  /// `thread_count`-th batch of its lines.
  static constexpr std::size_t thread_count = 4;
  /// Lines are tested and handed over in batches of this many.
  static constexpr std::size_t batch = 64;
  /// How many batches may be tested ahead of the line last asked unless
  /// told otherwise: enough for the tests of a big table to be done while
  /// the indexes are read, at eight bytes a line.
  static constexpr std::size_t default_batches_ahead = 4096;

 private:
  // A line's answer: the hash of its cached file's name, with the lowest
  // bit set when it was found readable. A batch's answers are read only
  // once its slot says they are filled, so they start out unset: the ring's
  // memory is touched only as far as the table reaches.
  std::uint64_t* answers_of(std::size_t batch_number) {
    return &answers_[batch_number % batches_ahead_ * batch];
  }

  static std::uint64_t answer_for(std::string_view cached_file, bool readable);

  void test_lines(std::size_t thread, std::unique_ptr<file_system> fs, paths where);
  bool room_for(std::size_t batch_number);

  std::size_t batches_ahead_;
  std::unique_ptr<std::uint64_t[]> answers_;  // `batch` answers per slot of the ring
  std::vector<std::size_t>
      filled_for_;  // per slot, the batch number plus one it holds; under mutex_
  std::array<bool, thread_count> finished_{};  // the thread has no more answers; under mutex_
  std::size_t asked_ = 0;                      // lines the intake has asked about; under mutex_
  bool stop_ = false;                          // the intake needs no more; under mutex_
  std::mutex mutex_;
  std::condition_variable answered_, room_;
  std::vector<std::thread> threads_;
};

}  // namespace tarnwick
