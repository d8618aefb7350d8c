// The orphan sections of the report and the history file.
#pragma once

#include <string_view>

#include "platform/stream.h"
#include "store/collection.h"
#include "store/entry.h"
#include "store/messages.h"
#include "store/paths.h"

namespace tarnwick {

/// The report's name in the current directory.
constexpr std::string_view report_file_name = "tarnwick.rpt";
constexpr std::string_view hist_header = "MCOM-Global-history-file-1";
constexpr std::string_view history_file_name = "tarnwick.hst";
/// The one visit time of every history line: 1995-01-02 08:50:50 UTC.
constexpr std::string_view history_visit_time = "789036650";

/// Ends the report with the images and pages no link reached; closes it.
void write_orphans(const platform& host, out_file& report, const collection& c);
/// Writes the history file in the browser directory: every page entry.
void write_history(const platform& host, const collection& c);

}  // namespace tarnwick
