// Progress lines and warnings: held or not, they reach a file that both
// standard output and standard error write in the order they were said.
#include "store/messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/stream.h"
#include "support/memory_fs.h"

namespace tarnwick {
namespace {

// One file behind both streams, as when a user sends both to one place.
struct shared_file final : byte_sink {
  explicit shared_file(std::string& t) : text(t) {}
  bool write(const char* data, std::size_t n) override {
    text.append(data, n);
    return true;
  }
  bool close() override { return true; }
  std::string& text;
};

TEST(Messages, LinesAndWarningsReachOneFileInTheOrderSaid) {
  for (const bool at_once : {true, false}) {
    SCOPED_TRACE(at_once ? "each line at once" : "lines held");
    std::string file;
    out_file out{std::make_unique<shared_file>(file)};
    out_file err{std::make_unique<shared_file>(file)};
    testing::memory_fs fs;
    text_screen screen;
    const platform host{fs, screen, out, err, at_once};
    say(host, "one");
    EXPECT_EQ(file, at_once ? "one\n" : "") << "a held line waits for the next write";
    say(host, "two");
    warn(host, "careful");
    EXPECT_EQ(file, "one\ntwo\ntarnwick: careful\n");
    say(host, "three");
    EXPECT_TRUE(out.close());
    EXPECT_EQ(file, "one\ntwo\ntarnwick: careful\nthree\n");
  }
}

}  // namespace
}  // namespace tarnwick
