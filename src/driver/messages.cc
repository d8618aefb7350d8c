#include "driver/messages.h"

#include "platform/stream.h"

namespace tarnwick {

void say(run& r, std::string_view text) {
  put_line(r.os.out, text);
  r.os.out.flush();
}

void warn(run& r, std::string_view message) {
  r.os.out.flush();
  r.os.err.write("tarnwick: ");
  put_line(r.os.err, message);
  r.os.err.flush();
}

}  // namespace tarnwick
