// Streams over host file descriptors.
#pragma once

#include <memory>

#include "platform/stream.h"

namespace tarnwick {

namespace posix {

/// Reads the file open at `fd`, and closes it when done.
std::unique_ptr<byte_source> fd_reader(int fd);
/// Writes the file open at `fd`; its close reports a write the host lost.
std::unique_ptr<byte_sink> fd_writer(int fd);

/// The descriptor a source of fd_reader reads, or -1 for any other source.
int descriptor_of(const byte_source& source);
/// The descriptor a sink of fd_writer writes, or -1 for any other sink.
int descriptor_of(const byte_sink& sink);

}  // namespace posix

/// Standard output and standard error as unbuffered-by-line sinks (the
/// out_file buffers; the driver flushes after each progress line).
std::unique_ptr<byte_sink> fd_sink(int fd);

}  // namespace tarnwick
