#include "rewriter/tag_scanner.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tarnwick {

namespace {

// A tag is given up on its 251st character without a '>'.
constexpr std::size_t give_up_length = max_tag_length + 1;

const char* find_byte(std::string_view w, char c) {
  return static_cast<const char*>(std::memchr(w.data(), c, w.size()));
}

// One complete tag, its text collected in `res`. The handlers see the text
// up to its first NUL; whatever follows, the NUL included, goes out after
// their result as it came in. Returns true when the tag did not go out as
// it came in (rewritten or dropped).
bool emit_tag(handler_scope& s, std::string& res, out_file& out,
              const std::function<void()>& before_change) {
  std::string tail;
  if (std::size_t nul = res.find('\0'); nul != std::string::npos) {
    tail.assign(res, nul, std::string::npos);
    res.resize(nul);
  }
  s.missing = 0;
  bool changed = proc_img(s, res);
  changed |= proc_page(s, res);
  const bool dropped = s.missing && s.view.opt.has('P');
  if ((changed || dropped) && before_change) before_change();
  if (dropped) return true;
  out.put('<');
  out.write(res);
  out.write(tail);
  out.put('>');
  return changed;
}

}  // namespace

bool scan_page(run& r, const entry* page, in_file& in, out_file& out,
               const std::function<void()>& before_first_change) {
  handler_scope s = own_scope(r, page);
  return scan_page(s, r.res, in, out, before_first_change);
}

bool scan_page(handler_scope& s, std::string& res, in_file& in, out_file& out,
               const std::function<void()>& before_first_change) {
  bool changed = false;
  // Called at most once: after the first change it has nothing to say.
  std::function<void()> before_change = [&] {
    if (!changed && before_first_change) before_first_change();
  };
  bool in_tag = false;  // false: copying text; true: collecting a tag
  for (std::string_view w = in.window(); !w.empty(); w = in.window()) {
    // A scan beside others that kept back all it may stops here; its page
    // is done again on its own.
    if (s.effects != nullptr && s.effects->full) return changed;
    if (!in_tag) {
      const char* lt = find_byte(w, '<');
      std::size_t span = lt ? static_cast<std::size_t>(lt - w.data()) : w.size();
      out.write(w.substr(0, span));
      if (!lt) {
        in.advance(span);
        continue;
      }
      in.advance(span + 1);
      in_tag = true;
      res.clear();
      continue;
    }
    // Look for the '>' only among the characters the tag may still take:
    // a '>' that comes after the 251st is text again.
    std::string_view allowed = w.substr(0, std::min(w.size(), give_up_length - res.size()));
    if (const char* gt = find_byte(allowed, '>')) {
      std::size_t take = static_cast<std::size_t>(gt - w.data());
      res.append(w.substr(0, take));
      in.advance(take + 1);
      in_tag = false;
      changed |= emit_tag(s, res, out, before_change);
      continue;
    }
    res.append(allowed);
    in.advance(allowed.size());
    if (res.size() == give_up_length) {
      // Over-long: written unchanged, and the rest is scanned as text.
      out.put('<');
      out.write(res);
      in_tag = false;
    }
  }
  // A page that ends inside a tag keeps its '<' and everything after it.
  if (in_tag) {
    out.put('<');
    out.write(res);
  }
  return changed;
}

}  // namespace tarnwick
