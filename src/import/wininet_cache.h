// The WinINet cache of Internet Explorer 4 to 9 (and of every program that
// used WinINet): one index.dat beside a few folders of eight characters
// that hold the bodies. All integers little-endian. The index:
//   header: signature (28: "Client UrlCache MMF Ver 4.7" or "Ver 5.2", or
//   Wine's "WINE URLCache Ver 0.2012001"), file size, offset of the first
//   HASH page, ... the number of cache folders at 72 and from 76 one
//   12-byte item per folder (a file count, then its 8-character name)
//   records: 128-byte blocks, each record "SIGN" then its count of blocks
//   HASH: the offset of the next HASH page, a sequence number, then pairs
//   (hash key, record offset); the key's low 6 bits are the slot's flags
//   URL : the times, the body's size, and offsets (from the record's start)
//   of the URL, the body's file name and the stored response head; the
//   folder index says which folder holds the body (0xFE: the index's own
//   folder). Version 4.7 keeps the
//   expiry as an 8-byte FILETIME, so its later fields lie 4 bytes further.
//   REDR (a redirect) and LEAK (a record whose file could not be deleted)
//   hold no page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/entry_file.h"
#include "import/netscape_cache.h"
#include "import/summary.h"
#include "platform/status.h"

namespace tarnwick {

/// The name of the index in a cache folder (any letter case).
constexpr std::string_view wininet_index_name = "index.dat";
constexpr std::size_t wininet_signature_size = 28;
constexpr std::size_t wininet_block_size = 128;
/// The most cache folders a header lists.
constexpr std::uint32_t wininet_max_folders = 32;
constexpr std::size_t wininet_folders_at = 72;
constexpr std::size_t wininet_folder_item_size = 12;
constexpr std::size_t wininet_folder_name_size = 8;
constexpr std::size_t wininet_hash_header_size = 16;
constexpr std::size_t wininet_hash_slot_size = 8;
/// The folder index of a body kept beside index.dat itself.
constexpr std::uint8_t wininet_folder_beside = 0xFE;
/// A record larger than this is not read (no real one comes near it).
constexpr std::uint32_t wininet_max_record = 1024 * 1024;
/// The records and HASH pages of an index do not overlap, so reading them
/// all reads each byte of the index once: a walk stops when it has read
/// this many times the index's size (a lying index of overlapping records).
constexpr std::uint64_t wininet_read_budget = 2;
/// The low bits of a hash key are the slot's flags: 0 a URL, 1 a deleted
/// slot, 2 a locked URL, 3 a free slot, 5 a redirect.
constexpr std::uint32_t wininet_key_flags = 0x3F;
constexpr std::uint32_t wininet_key_deleted = 1;
constexpr std::uint32_t wininet_key_free = 3;

enum class wininet_version : std::uint8_t { v47, v52 };

/// The header of an index.
struct wininet_header {
  wininet_version version = wininet_version::v52;
  std::uint32_t file_size = 0;    // as the header says
  std::uint32_t hash_offset = 0;  // the first HASH page
  std::vector<std::string> folders;
};

/// The version a signature names; nullopt for none this program reads.
std::optional<wininet_version> wininet_signature_version(std::string_view signature);

/// Reads the header; a failure says why when it is not one this program
/// reads.
outcome<wininet_header> read_wininet_header(const entry_file& f);

/// One slot of a HASH page that names a record.
struct wininet_slot {
  std::uint32_t key = 0;
  std::uint32_t offset = 0;
};

/// Hands on every slot of every HASH page that names a record (free slots
/// and those that point at nothing are passed over), following the pages'
/// chain. A chain that leaves the file, is no HASH page, comes back to a
/// page already read or reads more than wininet_read_budget times the
/// file's size ends there, with a failure that says so; the slots before
/// were handed on.
status walk_wininet_hash(const entry_file& f, const wininet_header& h,
                         const std::function<void(const wininet_slot&)>& each);

enum class wininet_kind : std::uint8_t { url, redirect, leak, other, damaged };

/// What a URL record holds.
struct wininet_record {
  wininet_kind kind = wininet_kind::damaged;
  std::string why;  // damaged: what is wrong
  std::string url;
  std::string filename;
  std::uint8_t folder = 0;
  std::string head;  // the stored response head, as it was received
  std::uint64_t size = 0;
  std::uint64_t last_modified = 0;  // FILETIME: 100 ns since 1601-01-01
  std::uint64_t last_access = 0;
};

/// Reads the record at `offset`: its signature, and for a URL record its
/// fields, each string within the record and NUL-ended. Adds the bytes
/// read to `read`, when given.
wininet_record read_wininet_record(const entry_file& f, wininet_version v, std::uint32_t offset,
                                   std::uint64_t* read = nullptr);

/// Seconds since 1970 of a FILETIME; 0 for none or one before 1970.
std::int64_t filetime_to_unix(std::uint64_t filetime);

/// True when a body's file name or folder name can only name a file of its
/// own folder: not empty, no separator, no drive letter, not "." or "..".
bool plain_cache_name(std::string_view name);

/// Reads the index at `index_path` (its bodies in the folders beside it)
/// and hands its pages and images on, each URL once from its newest copy,
/// counting entries and those left out in `s`. A failure when the index
/// cannot be read or the sink stopped.
status read_wininet_cache(const std::string& index_path, import_summary& s,
                          const response_sink& sink);

}  // namespace tarnwick
