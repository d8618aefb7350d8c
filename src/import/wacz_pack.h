// The WACZ an import writes (version 1.1.1): a zip, written by libzip, of
// archive/data.warc.gz (stored as it is, not deflated again, so that the
// index's offsets hold inside the zip), indexes/index.cdx (CDXJ),
// pages/pages.jsonl (a header line, then one line per HTML page) and
// datapackage.json, which lists every other file with its SHA-256 and size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import/warc_writer.h"
#include "platform/status.h"

namespace tarnwick {

/// The paths inside the zip.
constexpr std::string_view wacz_warc_path = "archive/data.warc.gz";
constexpr std::string_view wacz_index_path = "indexes/index.cdx";
constexpr std::string_view wacz_pages_path = "pages/pages.jsonl";
constexpr std::string_view wacz_package_path = "datapackage.json";
/// The WARC's name, as the index and the WARC itself name it.
constexpr std::string_view wacz_warc_name = "data.warc.gz";

/// One file of the package, as datapackage.json lists it.
struct wacz_resource {
  std::string path;
  std::string hash;  // "sha256:..."
  std::uint64_t bytes = 0;
};

/// pages.jsonl: its header line, then one line per page with url, ts
/// (as "YYYY-MM-DDThh:mm:ssZ") and title.
std::string pages_jsonl(const std::vector<warc_page>& pages);

/// datapackage.json for `resources`, created at `now`, named `title`.
std::string datapackage_json(const std::vector<wacz_resource>& resources, std::int64_t now,
                             const std::string& title);

/// What goes into the package besides the WARC file.
struct wacz_contents {
  std::string warc_host_path;  // the finished WARC
  std::string warc_digest;     // "sha256:..." of it
  std::uint64_t warc_size = 0;
  std::string index;  // CDXJ
  std::string pages;  // pages.jsonl
  std::int64_t now = 0;
  std::string title;
};

/// Writes the zip to `zip_path`. libzip writes it under a temporary name
/// beside it and renames it into place when it is complete, so a failure
/// (a full disk) leaves nothing under `zip_path`. A failure keeps libzip's
/// words as the host's reason.
status write_wacz(const std::string& zip_path, const wacz_contents& c);

}  // namespace tarnwick
