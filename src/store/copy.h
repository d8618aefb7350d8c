// The one file-copy routine.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "store/messages.h"

namespace tarnwick {

constexpr std::size_t copy_block_size = 64 * 1024;

enum class copy_result {
  copied,          // every byte reached the destination
  no_source,       // the source could not be opened: nothing written
  no_destination,  // the destination could not be created: nothing written
  failed,          // a read or write failed part-way: the partial copy was removed
};

/// Whether a copy's entry must come off the list again: the copy was not
/// made, and no file stands behind the entry. A source that cannot be
/// opened counts only when it was `checked` (found readable before);
/// an unchecked one stays listed without a file.
bool copy_failed(copy_result result, bool checked);

/// Removes what a copy that broke off left at `path` and says so on
/// standard error: a truncated copy would pass for the real thing.
void discard_partial_copy(const platform& host, const std::string& path);

/// Says on standard error that the copy to `path` broke off, and whether
/// what it left was `removed` (discard_partial_copy's words).
void report_partial_copy(const platform& host, const std::string& path, bool removed);

/// Copies every byte of `src` to `dst` (neither read nor written yet),
/// inside the host where it can (file_system::copy_in_host), else through
/// a buffer in whole blocks. False when a read or write failed; `dst` is
/// left open. Safe on any thread where `fs`'s copy_in_host is (posix_fs:
/// always).
bool copy_all(file_system& fs, byte_source& src, byte_sink& dst);

/// Says on standard error that the copy to `path` was not made and that a
/// later run will collect its object.
void report_left_for_later(const platform& host, const std::string& path);

/// Copies `srcname` to `dstname` byte for byte. A copy that fails part-way is reported on standard
/// error and leaves no truncated file behind.
copy_result copy_file(const platform& host, const std::string& dstname, const std::string& srcname);

/// Like copy_file, from `src`, the file `srcname` opened already (null: it
/// could not be opened). The bytes are copied inside the host where it can
/// (file_system::copy_in_host), else through a buffer.
copy_result copy_opened(const platform& host, const std::string& dstname,
                        const std::string& srcname, std::unique_ptr<byte_source> src);

}  // namespace tarnwick
