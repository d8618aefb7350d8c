// The configuration file and the paths derived from it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "store/messages.h"
#include "store/paths.h"

namespace tarnwick {

constexpr std::string_view config_file_name = "tarnwick.cfg";

/// The files the program keeps in the output directory beside the copies.
constexpr std::string_view page_index_name = "page.idx";
constexpr std::string_view image_index_name = "image.idx";
constexpr std::string_view page_temp_name = "temp.htm";
/// The cache directory below the browser directory when none is configured.
constexpr std::string_view default_cache_subdir = "cache\\";
/// The cache allocation table's name in the cache directory.
constexpr std::string_view fat_file_name = "fat";

/// The longest value each configured line may have, so that every path
/// built from it fits a 127-character path.
constexpr std::size_t max_pagedir = 118;   // + "image.idx"
constexpr std::size_t max_imagedir = 127;  // its own buffer
constexpr std::size_t max_netdir = 115;    // + "tarnwick.hst"
constexpr std::size_t max_cachedir = 124;  // + "fat"

/// Reads "tarnwick.cfg" from the current directory and derives the index,
/// temporary and table paths. Fails, with the message that stops the run,
/// when the file is missing, cannot be read to its end, or a line is too
/// long. Prints nothing.
outcome<paths> read_config(const platform& host);

/// Warns (on standard error) of each configured directory that does not end
/// in its separator, and stops the run, with its message on standard output,
/// when the output or the browser directory does not exist.
flow check_directories(const platform& host, const paths& path);

}  // namespace tarnwick
