#include "rewriter/tag_scanner.h"

#include <string_view>

namespace tarnwick {

namespace {

// One complete tag, its text collected in `tag_text`. The handlers see the text
// up to its first NUL; whatever follows, the NUL included, goes out after
// their result as it came in. Returns true when the tag did not go out as
// it came in (rewritten or dropped).
bool emit_tag(handler_scope& s, std::string& tag_text, out_file& out,
              const std::function<void()>& before_change) {
  std::string tail;
  if (std::size_t nul = tag_text.find('\0'); nul != std::string::npos) {
    tail.assign(tag_text, nul, std::string::npos);
    tag_text.resize(nul);
  }
  s.missing = 0;
  bool changed = rewrite_image(s, tag_text);
  changed |= rewrite_anchor(s, tag_text);
  const bool dropped = s.missing && s.view.opt.has('P');
  if ((changed || dropped) && before_change) before_change();
  if (dropped) return true;
  out.put('<');
  out.write(tag_text);
  out.write(tail);
  out.put('>');
  return changed;
}

}  // namespace

bool scan_page(pass_state& r, const entry* page, in_file& in, out_file& out,
               const std::function<void()>& before_first_change) {
  handler_scope s = own_scope(r, page);
  return scan_page(s, r.tag_text, in, out, before_first_change);
}

bool scan_page(handler_scope& s, std::string& tag_text, in_file& in, out_file& out,
               const std::function<void()>& before_first_change) {
  bool changed = false;
  // Called at most once: after the first change it has nothing to say.
  std::function<void()> before_change = [&] {
    if (!changed && before_first_change) before_first_change();
  };
  // A scan beside others that kept back all it may stops after the tag
  // that filled its record; its page is done again on its own.
  auto room_left = [&] { return s.effects == nullptr || !s.effects->full; };
  if (!room_left()) return changed;
  walk_tags(
      in, tag_text, [&](std::string_view bytes) { out.write(bytes); },
      [&](std::string& tag) {
        changed |= emit_tag(s, tag, out, before_change);
        return room_left();
      });
  return changed;
}

}  // namespace tarnwick
