#include "store/collection.h"

#include <utility>

#include "platform/ascii.h"
#include "store/index_files.h"
#include "store/report.h"

namespace tarnwick {

bool is_lost(const collection& c, std::string_view filename) {
  if (c.lost_files.empty()) return false;
  return c.lost_files.count(fold_case(filename)) != 0;
}

void mark_lost(collection& c, std::string_view filename) {
  c.lost_files.insert(fold_case(filename));
}

outcome<collection> open_collection(const platform& host, paths where) {
  collection c;
  c.where = std::move(where);
  if (status read = read_pages(host, c); !read) return read;
  if (status read = read_images(host, c); !read) return read;
  return c;
}

void save_collection(const platform& host, out_file& report, const collection& c) {
  write_orphans(host, report, c);
  write_indexes(host, c);
}

}  // namespace tarnwick
