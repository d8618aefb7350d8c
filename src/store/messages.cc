#include "store/messages.h"

namespace tarnwick {

void say(const platform& host, std::string_view text) {
  put_line(host.out, text);
  if (host.lines_at_once) host.out.flush();
}

void warn(const platform& host, std::string_view message) {
  host.out.flush();
  host.err.write("tarnwick: ");
  put_line(host.err, message);
  host.err.flush();
}

}  // namespace tarnwick
