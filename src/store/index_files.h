// "page.idx" and "image.idx": the collection between runs.
#pragma once

#include <string_view>

#include "platform/status.h"
#include "store/collection.h"
#include "store/entry.h"
#include "store/messages.h"
#include "store/paths.h"

namespace tarnwick {

/// Appends one page entry per line of the page index (c.where.pageindex).
/// No index is an empty collection; one that exists but cannot be opened
/// fails with a line naming the file and the reason, said by the caller.
status read_pages(const platform& host, collection& c);
/// The same for the image index and the image list.
status read_images(const platform& host, collection& c);
/// Whether the page index line of an entry with the fields of `target` and
/// the fragment `ref` reads back as written: the line reader keeps only
/// max_line_length characters of a line.
bool page_line_reads_back(const entry& target, std::string_view ref);

/// Replaces the page index with the page list and the image index with the
/// image list ("writing page index", "writing image index"). Both are
/// written beside and put in place only when both were written whole;
/// otherwise both previous indexes are kept, and standard error says why.
void write_indexes(const platform& host, const collection& c);

}  // namespace tarnwick
