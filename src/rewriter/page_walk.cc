// The page pass's walk along the page list, resumed behind the pages done.
#include "rewriter/page_walk.h"

#include <cassert>

#include "store/optimisations.h"

namespace tarnwick {

void get_next_page(const entry_store& st, page_walk& walk) {
  if (!optimised().pass_cursor) {
    walk.current = st.first_page;
    while (walk.current != nullptr && walk.current->done != 0) walk.current = walk.current->next;
    return;
  }
  // Every page before `resume` is done (done never goes back to 0), so the
  // walk from the head would pass over them all; start behind them.
  // Entries appended later hang behind it and are still reached.
  entry* e = walk.resume != nullptr ? walk.resume : st.first_page;
  entry* last_done = nullptr;
  while (e != nullptr && e->done != 0) {
    last_done = e;
    e = e->next;
  }
  if (e != nullptr)
    walk.resume = e;
  else if (last_done != nullptr)
    walk.resume = last_done;
  walk.current = e;
  assert(walk.current == nullptr || walk.current->done == 0);
}

}  // namespace tarnwick
