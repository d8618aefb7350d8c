// The optimisation switches and their names.
#include "store/optimisations.h"

#include <iterator>

namespace tarnwick {

namespace {

#ifdef TARNWICK_REFERENCE_BUILD
constexpr bool reference_build = true;
#else
constexpr bool reference_build = false;
#endif

struct named_switch {
  std::string_view name;
  bool optimisations::*flag;
};

constexpr named_switch switches[] = {
    {"lookup_indexes", &optimisations::lookup_indexes},
    {"shared_strings", &optimisations::shared_strings},
    {"pass_cursor", &optimisations::pass_cursor},
    {"directory_cache", &optimisations::directory_cache},
    {"rename_swap", &optimisations::rename_swap},
    {"deferred_copies", &optimisations::deferred_copies},
    {"name_skips", &optimisations::name_skips},
    {"page_threads", &optimisations::page_threads},
    {"link_memo", &optimisations::link_memo},
    {"pass_link_memo", &optimisations::pass_link_memo},
    {"kernel_copy", &optimisations::kernel_copy},
    {"open_once", &optimisations::open_once},
    {"file_workers", &optimisations::file_workers},
    {"dir_handles", &optimisations::dir_handles},
    {"lazy_listings", &optimisations::lazy_listings},
    {"tests_ahead", &optimisations::tests_ahead},
    {"index_repeats", &optimisations::index_repeats},
    {"index_views", &optimisations::index_views},
    {"held_lines", &optimisations::held_lines},
    {"import_workers", &optimisations::import_workers},
    {"kernel_copies", &optimisations::kernel_copies},
    {"sql_readers", &optimisations::sql_readers},
    {"kernel_pages", &optimisations::kernel_pages},
    {"block_windows", &optimisations::block_windows},
    {"block_records", &optimisations::block_records},
    {"sql_walks", &optimisations::sql_walks},
    {"sql_unmetered", &optimisations::sql_unmetered},
};

// Every switch has a name: the struct is nothing but its switches.
static_assert(sizeof(optimisations) == std::size(switches));

constexpr optimisations none_in_use = [] {
  optimisations none;
  for (const named_switch& s : switches) none.*s.flag = false;
  return none;
}();

}  // namespace

namespace detail {
optimisations active_optimisations = reference_build ? none_in_use : optimisations{};
}  // namespace detail

bool is_reference_build() { return reference_build; }

fs_switches fs_switches_in_use() {
  const optimisations& o = optimised();
  return {o.directory_cache, o.rename_swap, o.kernel_copy, o.dir_handles, o.lazy_listings};
}

std::string turn_off_optimisations(std::string_view names) {
  std::string unknown;
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    const std::string_view name = names.substr(0, comma);
    names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
    if (name.empty()) continue;
    bool known = false;
    for (const named_switch& s : switches) {
      if (s.name != name) continue;
      detail::active_optimisations.*s.flag = false;
      known = true;
    }
    if (known) continue;
    if (!unknown.empty()) unknown += ',';
    unknown += name;
  }
  return unknown;
}

}  // namespace tarnwick
