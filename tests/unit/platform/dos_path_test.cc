/*
 * Checks the rules that turn DOS path strings into host paths and sort file names into devices,
 * plain 8.3 names and others. The functions under test work on strings alone: drive settings come
 * in through a lookup function built here from a map, so no case depends on the real environment
 * or on files on disk. Most tests run a table of rows through one function, and a new case is one
 * more row.
 */
#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tarnwick {
namespace {

// The map is captured by copy, so the returned function stays usable after the caller's map is
// gone. A missing name gives nullopt and not an empty string, which lets a test tell an unset
// variable from one set to "".
env_lookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(HostPath, MapsDrivesAndSeparators) {
  struct row {
    const char* name;
    const char* dos;
    std::map<std::string, std::string> env;
    const char* host;
  };
  // clang-format off
  const row rows[] = {
      {"drive unset is dropped", "C:\\NETSCAPE\\CACHE\\", {}, "/NETSCAPE/CACHE/"},
      {"drive set replaces the letter", "C:\\out\\a.htm", {{"TARNWICK_DRIVE_C", "/srv/c"}}, "/srv/c/out/a.htm"},
      {"lower-case letter looks up the upper-case variable", "c:\\x", {{"TARNWICK_DRIVE_C", "/srv/c"}}, "/srv/c/x"},
      {"another drive's variable does not apply", "D:\\x", {{"TARNWICK_DRIVE_C", "/srv/c"}}, "/x"},
      {"drive directory with trailing slash", "C:\\x", {{"TARNWICK_DRIVE_C", "/srv/c/"}}, "/srv/c/x"},
      {"drive-relative name goes below the drive directory", "C:x.htm", {{"TARNWICK_DRIVE_C", "/srv/c"}}, "/srv/c/x.htm"},
      {"bare drive is the drive directory", "C:", {{"TARNWICK_DRIVE_C", "/srv/c"}}, "/srv/c"},
      {"empty variable counts as unset", "C:\\x", {{"TARNWICK_DRIVE_C", ""}}, "/x"},
      {"relative path stays relative", "out\\page.idx", {}, "out/page.idx"},
      {"relative path with drive dropped", "C:tarnwick.cfg", {}, "tarnwick.cfg"},
      {"forward slashes pass through", "C:/a/b", {}, "/a/b"},
      {"colon not behind a letter is no drive", "1:\\a", {{"TARNWICK_DRIVE_1", "/nope"}}, "1:/a"},
      {"colon later in the path is kept", "a\\b:c", {}, "a/b:c"},
      {"empty path", "", {}, ""},
  };
  // clang-format on
  for (const row& r : rows) {
    // The trace puts the row's name into a failure message, as the rows share one expectation.
    // EXPECT_EQ lets the loop go on, so one bad row does not hide later ones.
    SCOPED_TRACE(r.name);
    // A slash is added only where a drive directory needs one: "C:x.htm" with "/srv/c" gives
    // "/srv/c/x.htm", while "C:tarnwick.cfg" without a variable stays relative.
    EXPECT_EQ(host_path(r.dos, env_of(r.env)), r.host);
  }
}

TEST(HostPath, DriveDirectoryAgreesWithMapping) {
  env_lookup env = env_of({{"TARNWICK_DRIVE_E", "/e"}});
  EXPECT_EQ(drive_directory("e:\\a", env), std::optional<std::string>("/e"));
  EXPECT_EQ(drive_directory("F:\\a", env), std::nullopt);
  EXPECT_EQ(drive_directory("\\a", env), std::nullopt);
  // The variable for E is set here, so the missing colon alone makes this nullopt.
  EXPECT_EQ(drive_directory("E", env), std::nullopt);
}

TEST(FoldCase, UpperCasesAsciiLettersOnly) {
  EXPECT_EQ(fold_case("aZ09_~{}"), "AZ09_~{}");
  // The two bytes are 0x20 apart, as 'a' and 'A' are, so folding by that bit alone would make them
  // equal.
  EXPECT_EQ(fold_case("\xe4\xc4"), "\xe4\xc4");  // bytes above 0x7F unchanged
  EXPECT_EQ(fold_case("`@[{"), "`@[{");          // neighbours of the letter ranges
}

TEST(DeviceName, RecognisesDosDevicesOnly) {
  struct row {
    const char* name;
    bool device;
  };
  // The part before the first dot decides: "con.a.b" is a device, ".con" is not. COM0, COM5 and
  // LPT4 lie just outside the accepted numbers.
  const row rows[] = {
      {"CON", true},         {"con", true},     {"Prn", true},    {"AUX", true},
      {"NUL", true},         {"nul.htm", true}, {"COM1", true},   {"com4.txt", true},
      {"LPT1", true},        {"lpt3", true},    {"CLOCK$", true}, {"clock$.x", true},
      {"CON.", true},        {"con.a.b", true}, {"COM0", false},  {"COM5", false},
      {"LPT4", false},       {"LPT", false},    {"CONS", false},  {"XCON", false},
      {"NULL", false},       {"CLOCK", false},  {"", false},      {".con", false},
      {"concat.htm", false}, {"AUX1", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(is_device_name(r.name), r.device);
  }
}

TEST(PlainDosName, AcceptsEightDotThreeOnly) {
  struct row {
    const char* name;
    bool plain;
  };
  // The limits are tested from both sides: eight characters before the dot pass and nine fail,
  // three after it pass and four fail. The extension may be empty, as in "a.", but the base may
  // not.
  const row rows[] = {
      {"a", true},
      {"INDEXPAG.htm", true},
      {"12345678.123", true},
      {"home0000.htm", true},
      {"a.", true},
      {"!#$%&'()", true},
      {"-@^_`{}~.x", true},
      {"123456789", false},  // base too long
      {"a.html", false},     // extension too long
      {"", false},
      {".htm", false},  // no base
      {".", false},
      {"..", false},
      {"a.b.c", false},  // a second dot
      {"a\\b", false},
      {"a/b", false},
      {"c:a", false},
      {"a?.htm", false},
      {"a*", false},
      {"a b", false},
      {"a.h?m", false},
      {"a\x01", false},
      {"a\x7f", false},
      {"\xe4.htm", false},
      {"a+b", false},
      {"a=b", false},
      {"a[1]", false},
      {"a;b", false},
      {"a,b", false},
      {"a\"b", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(is_plain_dos_name(r.name), r.plain);
  }
}

}  // namespace
}  // namespace tarnwick
