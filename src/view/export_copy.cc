#include "view/export_copy.h"

#include <unordered_set>

#include "platform/dos_path.h"
#include "platform/host_dir.h"
#include "platform/posix_fs.h"
#include "view/content_types.h"
#include "view/link_map.h"
#include "view/page_facts.h"
#include "view/start_page.h"

namespace tarnwick::view {

namespace {

std::string prepare_destination(const std::string& dest) {
  switch (host_directory_state(dest)) {
    case host_dir_state::empty:
      return {};
    case host_dir_state::not_empty:
      return dest + ": exists and is not empty; give a new or empty directory";
    case host_dir_state::not_a_directory:
      return dest + ": exists and is not a directory";
    case host_dir_state::missing:
      break;
  }
  if (!make_host_directory(dest)) return dest + ": cannot be created";
  return {};
}

// Copies one listed file into the copy; pages through the link mapping.
bool copy_one(collection& c, file_system& out_fs, const entry& e, bool page) {
  opened_file file = open_listed(c, e);
  if (!file.source) return false;
  in_file in(std::move(file.source));
  out_file out(out_fs.open_write(std::string(e.filename)));
  if (!out.is_open()) return false;
  if (page && is_html(content_type_of(e.filename, true))) {
    link_style relative{"", [&](std::string_view name) -> std::optional<std::string> {
                          // The copy lies on a disk where letter case may
                          // count: a link names the file as it is stored.
                          const entry* target = listed_file(c.store, name);
                          if (target == nullptr) return std::nullopt;
                          return std::string(target->filename);
                        }};
    map_page_links(in, out, relative);
  } else {
    std::string block(64 * 1024, '\0');
    for (std::size_t n; (n = in.read(block.data(), block.size())) > 0;)
      out.write(std::string_view(block.data(), n));
  }
  return out.close() && !in.failed();
}

}  // namespace

export_result export_copy(collection& c, const std::string& dest) {
  export_result result;
  result.error = prepare_destination(dest);
  if (!result.error.empty()) return result;
  std::unique_ptr<file_system> out_fs = make_posix_fs(process_env, absolute_host_path(dest));

  std::unordered_set<std::string> written;
  auto take = [&](const entry& e, bool page, std::size_t& count) {
    if (!written.insert(fold_case(e.filename)).second) return;
    if (copy_one(c, *out_fs, e, page))
      ++count;
    else
      ++result.missing;
  };
  for (const page_row& row : c.pages) take(*row.page, true, result.pages);
  for (const entry* image : c.images) take(*image, false, result.images);

  facts_cache facts;
  out_file index(out_fs->open_write(export_index_name));
  index.write(render_start_page(c, facts, start_query{}, page_mode::exported));
  if (!index.close()) {
    result.error = dest + "/" + export_index_name + ": cannot be written";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace tarnwick::view
