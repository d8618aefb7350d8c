#include "view/export_copy.h"

#include <unordered_map>
#include <unordered_set>

#include "platform/dos_path.h"
#include "platform/host_dir.h"
#include "platform/host_files.h"
#include "view/content_types.h"
#include "view/link_map.h"
#include "view/page_facts.h"
#include "view/start_page.h"

namespace tarnwick::view {

namespace {

// A new or empty directory at `dest`, made when missing; else why not.
status prepare_destination(const std::string& dest) {
  switch (host_directory_state(dest)) {
    case host_dir_state::empty:
      return {};
    case host_dir_state::not_empty:
      return status::failure(dest + ": exists and is not empty; give a new or empty directory");
    case host_dir_state::not_a_directory:
      return status::failure(dest + ": exists and is not a directory");
    case host_dir_state::missing:
      break;
  }
  if (!make_host_directory(dest)) return status::failure(dest + ": cannot be created");
  return {};
}

// Copies one listed file into the copy under its exact name; pages through
// the link mapping.
bool copy_one(const collection& c, const output_directory& out_dir, const entry& e, bool page) {
  opened_file file = open_listed(c, e);
  if (!file.source) return false;
  in_file in(std::move(file.source));
  out_file out(create_in(out_dir, std::string(e.filename)));
  if (!out.is_open()) return false;
  if (page && is_html(content_type_of(e.filename, true))) {
    link_style relative{"", [&](std::string_view name) -> std::optional<std::string> {
                          // The copy lies on a disk where letter case may
                          // count: a link names the file as it is stored.
                          const entry* target = listed_file(c, name);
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

bool write_whole(const output_directory& dir, const std::string& name, std::string_view text) {
  out_file out(create_in(dir, name));
  if (!out.is_open()) return false;
  out.write(text);
  return out.close();
}

}  // namespace

export_result export_copy(const collection& c, const std::string& dest,
                          const export_progress& progress) {
  export_result result;
  result.written = prepare_destination(dest);
  if (!result.written) return result;
  output_directory out_dir;
  if (!open_output_directory(dest, out_dir)) {
    result.written = status::failure(dest + ": cannot be opened");
    return result;
  }

  const std::size_t total = c.pages.size() + c.images.size();
  std::size_t done = 0;
  std::unordered_set<std::string_view> written;              // exact names
  std::unordered_map<std::string, std::string_view> folded;  // folded name -> first exact one
  auto take = [&](const entry& e, bool page, std::size_t& count) {
    if (!written.insert(e.filename).second) return;
    if (progress) progress(++done, total);
    auto [first, fresh] = folded.try_emplace(fold_case(e.filename), e.filename);
    if (!fresh) {
      ++result.case_twins;
      if (result.case_warnings.size() < max_case_warnings)
        result.case_warnings.push_back(std::string(first->second) + " and " +
                                       std::string(e.filename));
      // A destination that does not tell letter case apart already shows a
      // file under this name: writing it would replace the first one.
      if (host_regular_file(dest + "/" + std::string(e.filename))) {
        ++result.case_twins_left_out;
        return;
      }
    }
    if (copy_one(c, out_dir, e, page))
      ++count;
    else
      ++result.missing;
  };
  // The start page's titles and sizes are read as each page goes out, so
  // that writing the start page's data reads no file again.
  facts_cache facts;
  for (std::size_t row = 0; row < c.pages.size(); ++row) {
    take(*c.pages[row].page, true, result.pages);
    (void)facts_of(c, facts, row);
  }
  for (const entry* image : c.images) take(*image, false, result.images);

  const std::string data_dir = dest + "/" + std::string(data_folder);
  output_directory data_out;
  const bool data_ok =
      make_host_directory(data_dir) && open_output_directory(data_dir, data_out) &&
      write_start_page_data(c, facts, [&](const std::string& name, const std::string& text) {
        return write_whole(data_out, name, text);
      });
  if (!data_ok) {
    result.written = status::failure(data_dir + ": the start page's data cannot be written");
    return result;
  }
  if (!write_whole(out_dir, std::string(style_sheet_file), start_page_style()) ||
      !write_whole(out_dir, std::string(script_file), start_page_script()) ||
      !write_whole(out_dir, export_index_name,
                   render_start_page(c, facts, start_query{}, page_mode::exported))) {
    result.written = status::failure(dest + "/" + export_index_name + ": cannot be written");
    return result;
  }
  return result;
}

}  // namespace tarnwick::view
