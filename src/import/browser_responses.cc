#include "import/browser_responses.h"

#include "import/dest_writer.h"

namespace tarnwick {

namespace {
constexpr int ok_status = 200;
}

bool wanted_type(std::string_view type) {
  return type == "text/html" || type == "text/plain" || type.substr(0, 6) == "image/";
}

std::optional<left_out> check_answer(const http_head& head, std::uint64_t body_size,
                                     bool truncated) {
  if (head.status != ok_status) return left_out::not_ok_answer;
  if (!wanted_type(table_type(head.type))) return left_out::not_page_or_image;
  // Content-Length counts the bytes as sent, which is how both browsers
  // store a body.
  if (truncated || (head.content_length && *head.content_length > body_size))
    return left_out::incomplete;
  return std::nullopt;
}

void keep_newest(newest_responses& n, cached_response r, std::int64_t time, import_summary& s) {
  auto [it, fresh] = n.by_url.try_emplace(r.url, n.kept.size());
  if (fresh) {
    n.kept.push_back(std::move(r));
    n.times.push_back(time);
    return;
  }
  count_left_out(s, left_out::older_copy);
  if (time > n.times[it->second]) {
    n.kept[it->second] = std::move(r);
    n.times[it->second] = time;
  }
}

bool hand_on(const newest_responses& n, const response_sink& sink) {
  for (const cached_response& r : n.kept) {
    if (!sink.take(r)) return false;
    if (sink.taken) sink.taken();
  }
  return true;
}

}  // namespace tarnwick
