#include "platform/posix_fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tarnwick {
namespace {

using testing::list_host_dir;
using testing::make_host_dir;
using testing::read_host_file;
using testing::scoped_temp_dir;
using testing::write_host_file;

// Drive C: and the current directory are a fresh temporary directory.
struct PosixFs : ::testing::Test {
  std::unique_ptr<file_system> make(const std::string& cwd, fs_switches switches = {}) {
    std::string root = dir.path();
    return make_posix_fs(
        [root](const std::string& var) -> std::optional<std::string> {
          if (var == "TARNWICK_DRIVE_C") return root;
          return std::nullopt;
        },
        cwd, switches);
  }
  file_system& fs() {
    if (!fs_) fs_ = make(dir.path());
    return *fs_;
  }
  std::string host(const std::string& rel) const { return dir.path() + "/" + rel; }

  std::string read_all(const std::string& dos) { return testing::read_through(fs(), dos); }
  bool write_all(const std::string& dos, const std::string& bytes) {
    return testing::write_through(fs(), dos, bytes);
  }

  // Root may read and write anything, so permission rules are checked in a
  // child process that has become an ordinary user. `check` gets a fresh
  // file system there and returns the child's status (0: all as expected).
  static constexpr int cannot_switch_user = 10;
  static constexpr int out_of_reach = 11;  // `probe` cannot be seen at all
  template <class Check>
  int as_ordinary_user(const char* probe, Check check) {
    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        ::_exit(cannot_switch_user);
      std::unique_ptr<file_system> fs = make(dir.path());
      if (!fs->can_open(probe)) ::_exit(out_of_reach);
      ::_exit(check(*fs));
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  scoped_temp_dir dir;
  std::unique_ptr<file_system> fs_;
};

TEST_F(PosixFs, CopiesInTheKernelBetweenItsOwnFiles) {
  make_host_dir(host("cache"));
  make_host_dir(host("out"));
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300000}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 + i / 509);
    write_host_file(host("cache/M1"), bytes);
    std::unique_ptr<byte_source> from = fs().open_read("cache\\m1");
    std::unique_ptr<byte_sink> to = fs().open_write("out\\a.gif");
    ASSERT_TRUE(from && to);
    const kernel_copy_result r = fs().copy_in_host(*from, *to);
    ASSERT_TRUE(to->close());
    if (r.end == kernel_copy_end::refused) GTEST_SKIP() << "this host copies nothing in the kernel";
    EXPECT_EQ(r.end, kernel_copy_end::done);
    EXPECT_EQ(r.copied, size);
    EXPECT_EQ(read_host_file(host("out/a.gif")), bytes);
  }
}

// A part of a file, copied after what was written to the new one, leaves
// the source's reading where it was.
TEST_F(PosixFs, CopiesAPartOfAFileInTheKernel) {
  make_host_dir(host("cache"));
  make_host_dir(host("out"));
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 311);
  write_host_file(host("cache/M1"), bytes);
  std::unique_ptr<byte_source> from = fs().open_read("cache\\m1");
  std::unique_ptr<byte_sink> to = fs().open_write("out\\a.htm");
  ASSERT_TRUE(from && to);
  char start[4] = {};
  ASSERT_EQ(from->read(start, sizeof start), 4);
  ASSERT_TRUE(to->write("head", 4));
  const kernel_copy_result r = fs().copy_range_in_host(*from, 5, *to, 150000);
  if (r.end == kernel_copy_end::refused) {
    ASSERT_TRUE(to->close());
    GTEST_SKIP() << "this host copies nothing in the kernel";
  }
  EXPECT_EQ(r.end, kernel_copy_end::done);
  EXPECT_EQ(r.copied, 150000u);
  ASSERT_TRUE(to->write("tail", 4));
  char next[4] = {};
  EXPECT_EQ(from->read(next, sizeof next), 4);
  EXPECT_EQ(std::string(next, 4), bytes.substr(4, 4));
  // Past the source's end it copies what there is.
  EXPECT_EQ(fs().copy_range_in_host(*from, 199990, *to, 100).copied, 10u);
  ASSERT_TRUE(to->close());
  EXPECT_TRUE(read_host_file(host("out/a.htm")) ==
              "head" + bytes.substr(5, 150000) + "tail" + bytes.substr(199990));
  std::unique_ptr<byte_source> memory = memory_source("xyz");
  std::unique_ptr<byte_sink> again = fs().open_write("out\\b.htm");
  EXPECT_EQ(fs().copy_range_in_host(*memory, 0, *again, 3).end, kernel_copy_end::refused);
  EXPECT_TRUE(again->close());
}

TEST_F(PosixFs, RefusesACopyInTheKernelWhenSwitchedOffOrNotBetweenFiles) {
  make_host_dir(host("out"));
  write_host_file(host("src"), "abc");
  fs_switches switches;
  switches.kernel_copy = false;
  std::unique_ptr<file_system> off = make(dir.path(), switches);
  std::unique_ptr<byte_source> from = off->open_read("src");
  std::unique_ptr<byte_sink> to = off->open_write("out\\a.gif");
  ASSERT_TRUE(from && to);
  EXPECT_EQ(off->copy_in_host(*from, *to).end, kernel_copy_end::refused);
  // Nothing was read: the caller's own copy still gets every byte.
  char got[4] = {};
  EXPECT_EQ(from->read(got, sizeof got), 3);
  std::unique_ptr<byte_source> memory = memory_source("xyz");
  EXPECT_EQ(fs().copy_in_host(*memory, *to).end, kernel_copy_end::refused);
  std::string kept;
  std::unique_ptr<byte_sink> to_string = string_sink(kept);
  EXPECT_EQ(fs().copy_in_host(*from, *to_string).end, kernel_copy_end::refused);
  EXPECT_TRUE(to->close());
  EXPECT_EQ(read_host_file(host("out/a.gif")), "");
}

TEST_F(PosixFs, AReservedNameIsTakenUntilItsFileIsSaidNotToBeThere) {
  make_host_dir(host("out"));
  write_host_file(host("out/old.gif"), "old");
  // What open_write would not make a new file for is not reserved.
  EXPECT_FALSE(fs().reserve_write("out\\OLD.GIF"));
  EXPECT_FALSE(fs().reserve_write("out\\nul"));
  EXPECT_FALSE(fs().reserve_write("nodir\\a.gif"));
  std::unique_ptr<reserved_file> made = fs().reserve_write("out\\a.gif");
  std::unique_ptr<reserved_file> lost = fs().reserve_write("out\\b.gif");
  ASSERT_TRUE(made && lost);
  EXPECT_TRUE(fs().name_taken("OUT\\A.GIF"));
  EXPECT_TRUE(fs().name_taken("out\\b.gif"));
  std::unique_ptr<byte_sink> sink = made->open();
  ASSERT_TRUE(sink && sink->write("abc", 3) && sink->close());
  made->settle(true);
  EXPECT_EQ(read_all("out\\a.gif"), "abc");
  std::unique_ptr<byte_sink> broken = lost->open();
  ASSERT_TRUE(broken && broken->close());
  EXPECT_TRUE(lost->remove());
  lost->settle(false);
  EXPECT_FALSE(fs().name_taken("out\\b.gif"));
  EXPECT_EQ(list_host_dir(host("out")), (std::vector<std::string>{"a.gif", "old.gif"}));
}

TEST_F(PosixFs, AsksForAFileFromItsOpenDirectoryAndForgetsTheDirectoryWhenItMoves) {
  for (const bool handles : {true, false}) {
    SCOPED_TRACE(handles ? "directory handles" : "whole paths");
    scoped_temp_dir d;
    fs_switches switches;
    switches.dir_handles = handles;
    std::unique_ptr<file_system> f = make_posix_fs(process_env, d.path(), switches);
    make_host_dir(d.path() + "/cache");
    make_host_dir(d.path() + "/spare");
    write_host_file(d.path() + "/cache/M1", "one");
    write_host_file(d.path() + "/spare/M2", "two");
    EXPECT_TRUE(f->can_open("cache\\m1"));
    EXPECT_FALSE(f->can_open("cache\\M2"));
    // The directory moves away and another takes its name: a handle kept
    // from before would ask the old one.
    ASSERT_TRUE(f->rename("cache", "old"));
    ASSERT_TRUE(f->rename("spare", "cache"));
    EXPECT_TRUE(f->can_open("cache\\M2"));
    EXPECT_TRUE(f->can_open("old\\M1"));
    EXPECT_FALSE(f->can_open("cache\\M1"));
  }
}

TEST_F(PosixFs, ReadsThroughAnyLetterCase) {
  make_host_dir(host("Out/Sub"));
  write_host_file(host("Out/Sub/Index.HTM"), "page");
  write_host_file(host("top.txt"), "top");
  struct row {
    const char* dos;
    const char* content;
  };
  const row rows[] = {
      {"C:\\Out\\Sub\\Index.HTM", "page"},
      {"C:\\OUT\\SUB\\INDEX.HTM", "page"},
      {"c:\\out\\sub\\index.htm", "page"},
      {"out\\sub\\index.htm", "page"},  // relative to the current directory
      {"C:out\\Sub\\index.Htm", "page"},
      {"C:\\out\\.\\sub\\..\\SUB\\index.htm", "page"},
      {"C:\\..\\..\\TOP.TXT", "top"},             // ".." stops at the drive's root
      {"C:\\out\\sub\\index.htm\\", "<closed>"},  // a trailing separator names a directory
      {"C:\\out\\sub\\index.ht", "<closed>"},
      {"C:\\out\\nosuch\\index.htm", "<closed>"},
      {"C:\\top.txt\\index.htm", "<closed>"},   // a file is no directory
      {"C:\\out\\sub\\index.ht?", "<closed>"},  // a wildcard names no file
      {"C:\\out\\sub\\*.htm", "<closed>"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.dos);
    EXPECT_EQ(read_all(r.dos), r.content);
    EXPECT_EQ(fs().can_open(r.dos), std::string(r.content) != "<closed>");
  }
}

TEST_F(PosixFs, RelativePathClimbsAboveTheCurrentDirectory) {
  make_host_dir(host("a"));
  make_host_dir(host("b"));
  write_host_file(host("b/f.txt"), "b's");
  fs_ = make(host("a"));
  EXPECT_EQ(read_all("..\\B\\F.TXT"), "b's");
  EXPECT_EQ(read_all("..\\a\\..\\b\\f.txt"), "b's");
}

TEST_F(PosixFs, DriveWithoutDirectoryStartsAtTheHostRoot) {
  write_host_file(host("f.txt"), "rooted");
  std::string dos = "D:";
  for (char c : dir.path()) dos += c == '/' ? '\\' : c;
  dos += "\\F.TXT";
  EXPECT_EQ(read_all(dos), "rooted");
}

TEST_F(PosixFs, ChoosesTheExactNameThenTheSmallestVariant) {
  write_host_file(host("abc.txt"), "lower");
  write_host_file(host("Abc.txt"), "mixed");
  write_host_file(host("ABC.txt"), "upper");
  make_host_dir(host("d"));
  make_host_dir(host("D"));
  write_host_file(host("d/x"), "in d");
  write_host_file(host("D/x"), "in D");
  struct row {
    const char* dos;
    const char* content;
  };
  const row rows[] = {
      {"C:\\abc.txt", "lower"},  // exact names win
      {"C:\\Abc.txt", "mixed"}, {"C:\\ABC.txt", "upper"},
      {"C:\\aBC.TXT", "upper"},  // otherwise the smallest in byte order: 'A' < 'a'
      {"C:\\abc.TXT", "upper"}, {"C:\\d\\x", "in d"},
      {"C:\\D\\x", "in D"},     {"C:\\d\\X", "in d"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.dos);
    EXPECT_EQ(read_all(r.dos), r.content);
  }
}

TEST_F(PosixFs, WritingANameInOtherCaseTruncatesThatFile) {
  make_host_dir(host("out"));
  write_host_file(host("out/PAGE.IDX"), "old and longer content");
  EXPECT_TRUE(write_all("C:\\OUT\\page.idx", "new"));
  EXPECT_EQ(list_host_dir(host("out")), std::vector<std::string>{"PAGE.IDX"});
  EXPECT_EQ(read_host_file(host("out/PAGE.IDX")), "new");
}

TEST_F(PosixFs, WritingANewNameCreatesItAsWritten) {
  make_host_dir(host("Out"));
  EXPECT_TRUE(write_all("C:\\OUT\\New.Htm", "x"));
  EXPECT_EQ(list_host_dir(host("Out")), std::vector<std::string>{"New.Htm"});
  EXPECT_EQ(read_all("C:\\out\\NEW.HTM"), "x");
}

TEST_F(PosixFs, WritingFailsCleanlyWhereNothingCanBeCreated) {
  make_host_dir(host("out/sub"));
  write_host_file(host("out/b.htm"), "b");
  const char* rows[] = {
      "C:\\nosuch\\a.htm",  // missing directory
      "C:\\OUT\\SUB",       // a directory
      "C:\\out\\",          // no file name
      "C:\\out\\a?.htm",    // a wildcard
  };
  for (const char* dos : rows) {
    SCOPED_TRACE(dos);
    EXPECT_EQ(fs().open_write(dos), nullptr);
    EXPECT_FALSE(open_out(fs(), dos).is_open());
  }
  // A NUL byte would end the path early on the host.
  const std::string cut = std::string("C:\\out\\a.htm") + '\0' + ".x";
  EXPECT_EQ(fs().open_write(cut), nullptr);
  const std::string cut_b = std::string("C:\\out\\b.htm") + '\0';
  EXPECT_FALSE(fs().can_open(cut_b));
  EXPECT_EQ(fs().open_read(cut_b), nullptr);
  EXPECT_FALSE(fs().remove(cut_b));
  EXPECT_FALSE(fs().rename(cut_b, "C:\\out\\c.htm"));
  EXPECT_TRUE(fs().remove("C:\\out\\b.htm"));
  EXPECT_EQ(list_host_dir(host("out")), std::vector<std::string>{"sub"});
  EXPECT_EQ(list_host_dir(dir.path()), std::vector<std::string>{"out"});
}

TEST_F(PosixFs, RemoveFollowsTheCaseRule) {
  make_host_dir(host("out/dir"));
  write_host_file(host("out/X.HTM"), "x");
  EXPECT_TRUE(fs().remove("C:\\out\\x.htm"));
  EXPECT_FALSE(testing::host_file_exists(host("out/X.HTM")));
  EXPECT_FALSE(fs().remove("C:\\out\\x.htm"));  // gone now
  EXPECT_FALSE(fs().remove("C:\\out\\never.htm"));
  EXPECT_FALSE(fs().remove("C:\\out\\DIR"));  // a directory is no file
  EXPECT_TRUE(testing::host_file_exists(host("out/dir")));
}

TEST_F(PosixFs, RenameFollowsTheCaseRule) {
  make_host_dir(host("out"));
  write_host_file(host("out/TEMP.HTM"), "rewritten");
  write_host_file(host("out/Page.htm"), "original");
  // Onto a name that exists in another case: that file is replaced.
  EXPECT_TRUE(fs().rename("C:\\out\\temp.htm", "C:\\OUT\\PAGE.HTM"));
  EXPECT_EQ(list_host_dir(host("out")), std::vector<std::string>{"Page.htm"});
  EXPECT_EQ(read_host_file(host("out/Page.htm")), "rewritten");
  // Onto a new name: created as written.
  EXPECT_TRUE(fs().rename("C:\\out\\page.htm", "C:\\out\\Moved.Htm"));
  EXPECT_EQ(list_host_dir(host("out")), std::vector<std::string>{"Moved.Htm"});
  // Onto its own name in another case: nothing changes.
  EXPECT_TRUE(fs().rename("C:\\out\\moved.htm", "C:\\out\\MOVED.HTM"));
  EXPECT_EQ(list_host_dir(host("out")), std::vector<std::string>{"Moved.Htm"});
  // A missing source or a missing target directory.
  EXPECT_FALSE(fs().rename("C:\\out\\none.htm", "C:\\out\\x.htm"));
  EXPECT_FALSE(fs().rename("C:\\out\\moved.htm", "C:\\nosuch\\x.htm"));
  EXPECT_EQ(list_host_dir(host("out")), std::vector<std::string>{"Moved.Htm"});
}

TEST_F(PosixFs, DeviceNamesExistAndNeverTouchTheHost) {
  make_host_dir(host("out"));
  // Host files with device names must be left alone by every operation.
  write_host_file(host("out/nul"), "keep");
  write_host_file(host("out/CON.HTM"), "keep");
  write_host_file(host("out/a.htm"), "a");
  const char* rows[] = {"C:\\out\\NUL",
                        "C:\\out\\con.htm",
                        "C:\\OUT\\Lpt1.txt",
                        "C:\\nosuch\\CLOCK$",
                        "com4.htm",
                        "prn.",
                        "aux"};
  for (const char* dos : rows) {
    SCOPED_TRACE(dos);
    EXPECT_TRUE(fs().can_open(dos));
    EXPECT_EQ(read_all(dos), "");
    EXPECT_TRUE(write_all(dos, "discarded"));
    EXPECT_FALSE(fs().remove(dos));
    EXPECT_FALSE(fs().rename(dos, "C:\\out\\b.htm"));
    EXPECT_FALSE(fs().rename("C:\\out\\a.htm", dos));
  }
  EXPECT_EQ(list_host_dir(host("out")), (std::vector<std::string>{"CON.HTM", "a.htm", "nul"}));
  EXPECT_EQ(read_host_file(host("out/nul")), "keep");
  EXPECT_EQ(read_host_file(host("out/CON.HTM")), "keep");
  EXPECT_EQ(list_host_dir(dir.path()), std::vector<std::string>{"out"});
}

TEST_F(PosixFs, OnlyReadableRegularFilesCanBeOpened) {
  make_host_dir(host("out/dir"));
  ASSERT_EQ(::mkfifo(host("out/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("dir", host("out/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", host("out/dangling").c_str()), 0);
  write_host_file(host("out/file"), "f");
  ASSERT_EQ(::symlink("file", host("out/filelink").c_str()), 0);
  struct row {
    const char* dos;
    bool opens;
  };
  const row rows[] = {
      {"C:\\out\\dir", false},     {"C:\\out\\pipe", false},  // a FIFO would wait for a writer
      {"C:\\out\\dirlink", false}, {"C:\\out\\dangling", false},
      {"C:\\out\\FILE", true},     {"C:\\out\\FileLink", true},
      {"\\dev\\zero", false},      {"\\DEV\\NULL", false},  // host devices are no files
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.dos);
    EXPECT_EQ(fs().can_open(r.dos), r.opens);
    EXPECT_EQ(fs().open_read(r.dos) != nullptr, r.opens);
  }
  // Nor does writing wait for a FIFO's reader.
  EXPECT_EQ(fs().open_write("C:\\out\\pipe"), nullptr);
}

// A file that cannot be opened for reading: no reason when there is none
// of that path, the host's reason when there is one.
TEST_F(PosixFs, TellsAMissingFileFromOneThatCannotBeOpened) {
  make_host_dir(host("out/Page.idx"));
  ASSERT_EQ(::mkfifo(host("out/pipe.idx").c_str(), 0600), 0);
  write_host_file(host("out/image.idx"), "i");
  write_host_file(host("plain"), "p");
  struct row {
    const char* dos;
    bool opens;
    const char* reason;
  };
  const row rows[] = {
      {"C:\\out\\IMAGE.IDX", true, ""},
      {"C:\\out\\nosuch.idx", false, ""},
      {"C:\\nosuch\\page.idx", false, ""},  // nor its directory
      {"C:\\plain\\page.idx", false, ""},   // a file is no directory
      {"C:\\out\\page.id?", false, ""},     // a wildcard names no file
      {"C:\\out\\page.idx", false, "it is a directory"},
      {"C:\\out\\PIPE.IDX", false, "it is not a regular file"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.dos);
    std::string reason = "unchanged";
    EXPECT_EQ(fs().try_open_read(r.dos, reason) != nullptr, r.opens);
    EXPECT_EQ(reason, r.reason);
  }
}

TEST_F(PosixFs, AFileThatCannotBeOpenedForPermissionsSaysSo) {
  make_host_dir(host("out"));
  make_host_dir(host("shut"));
  write_host_file(host("out/none.idx"), "n");
  write_host_file(host("out/write.idx"), "w");
  write_host_file(host("shut/page.idx"), "s");
  ASSERT_EQ(::chmod(host("out/none.idx").c_str(), 0000), 0);
  ASSERT_EQ(::chmod(host("out/write.idx").c_str(), 0200), 0);
  ASSERT_EQ(::chmod(host("shut").c_str(), 0000), 0);
  ASSERT_EQ(::chmod(host("out").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  write_host_file(host("open.htm"), "o");
  // Root reads every file: the test looks from an ordinary user's side.
  int status = as_ordinary_user("C:\\OPEN.HTM", [](file_system& fs) {
    int failed = 0;
    for (const char* dos : {"C:\\out\\NONE.IDX", "C:\\out\\write.idx", "C:\\shut\\page.idx"}) {
      ++failed;
      std::string reason;
      if (fs.try_open_read(dos, reason) != nullptr || reason != std::strerror(EACCES))
        return failed;
    }
    return 0;
  });
  ::chmod(host("shut").c_str(), 0755);
  if (status == cannot_switch_user) GTEST_SKIP() << "cannot become an ordinary user";
  if (status == out_of_reach) GTEST_SKIP() << "an ordinary user cannot reach " << dir.path();
  EXPECT_EQ(status, 0) << "the case that failed, counting from 1";
}

// The reader that must stay in its directory opens a regular file by any
// letter case, with its size, but never through a link or as a device.
TEST_F(PosixFs, OpeningWithoutLinksRefusesLinksAndDevices) {
  make_host_dir(host("out/dir"));
  write_host_file(host("out/file.htm"), "12345");
  write_host_file(host("outside"), "secret");
  ASSERT_EQ(::symlink("file.htm", host("out/filelink").c_str()), 0);
  ASSERT_EQ(::symlink(host("outside").c_str(), host("out/away.htm").c_str()), 0);
  ASSERT_EQ(::mkfifo(host("out/pipe").c_str(), 0600), 0);
  struct row {
    const char* dos;
    bool opens;
  };
  const row rows[] = {
      {"C:\\out\\file.htm", true},  {"C:\\OUT\\FILE.HTM", true}, {"C:\\out\\filelink", false},
      {"C:\\out\\away.htm", false}, {"C:\\out\\dir", false},     {"C:\\out\\pipe", false},
      {"C:\\out\\NUL", false},      {"C:\\out\\con.htm", false}, {"C:\\out\\none.htm", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.dos);
    opened_file f = fs().open_read_unlinked(r.dos);
    EXPECT_EQ(f.source != nullptr, r.opens);
    if (f.source) {
      EXPECT_EQ(f.size, 5u);
    }
  }
  // The program itself still reads through a link.
  EXPECT_NE(fs().open_read("C:\\out\\away.htm"), nullptr);
}

TEST_F(PosixFs, AnUnreadableFileIsNotTaken) {
  write_host_file(host("secret.htm"), "s");
  write_host_file(host("open.htm"), "o");
  ASSERT_EQ(::chmod(host("secret.htm").c_str(), 0200), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // Root reads every file: the test looks from an ordinary user's side.
  int status = as_ordinary_user("C:\\OPEN.HTM", [](file_system& fs) {
    if (fs.can_open("C:\\SECRET.HTM")) return 1;
    if (fs.open_read("C:\\secret.htm") != nullptr) return 2;
    return 0;
  });
  if (status == cannot_switch_user) GTEST_SKIP() << "cannot become an ordinary user";
  if (status == out_of_reach) GTEST_SKIP() << "an ordinary user cannot reach " << dir.path();
  EXPECT_EQ(status, 0);
}

// A new file may be made only where nothing stands: whatever the host has
// under a name keeps it taken, readable or not, followable or not.
TEST_F(PosixFs, ANameIsTakenByAnythingThatStandsThere) {
  make_host_dir(host("out/dir"));
  make_host_dir(host("elsewhere"));
  write_host_file(host("out/file"), "f");
  write_host_file(host("out/Upper.HTM"), "u");
  write_host_file(host("elsewhere/target"), "t");
  ASSERT_EQ(::mkfifo(host("out/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("nowhere", host("out/dangling").c_str()), 0);
  ASSERT_EQ(::symlink(host("elsewhere/target").c_str(), host("out/outside").c_str()), 0);
  ASSERT_EQ(::symlink("dir", host("out/dirlink").c_str()), 0);
  struct row {
    const char* dos;
    bool taken;
  };
  const row rows[] = {
      {"C:\\out\\file", true},    {"C:\\out\\upper.htm", true},  // in another letter case
      {"C:\\out\\dir", true},     {"C:\\out\\pipe", true},      {"C:\\out\\DANGLING", true},
      {"C:\\out\\outside", true}, {"C:\\out\\dirlink", true},   {"C:\\out\\NUL", true},  // a device
      {"C:\\out\\free", false},   {"C:\\nowhere\\free", false},  // nothing can be made there
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.dos);
    EXPECT_EQ(fs().name_taken(r.dos), r.taken);
  }
}

// The program writes its own files, copies and temporary files only into
// files it made: a link in a file's place is never written through, a
// fresh file replaces a stale one or a link, and what a link points to is
// left as it was.
TEST_F(PosixFs, NothingIsWrittenThroughALink) {
  make_host_dir(host("out"));
  make_host_dir(host("elsewhere"));
  write_host_file(host("elsewhere/target"), "outside");
  struct row {
    const char* label;
    const char* name;  // in out/
    const char* link;  // what the link there points to; null: a plain stale file
    bool fresh;        // made with create_new, not open_write
    bool written;      // the new file is made
  };
  const row rows[] = {
      {"open_write over a link", "copy.htm", "../elsewhere/target", false, false},
      {"open_write over a dangling link", "new.htm", "../elsewhere/none", false, false},
      {"create_new over a link", "temp.htm", "../elsewhere/target", true, true},
      {"create_new over a dangling link", "page.idx.new", "../elsewhere/none", true, true},
      {"create_new over a stale file", "image.idx.new", nullptr, true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    const std::string at = host(std::string("out/") + r.name);
    if (r.link != nullptr) {
      ASSERT_EQ(::symlink(r.link, at.c_str()), 0);
    } else {
      write_host_file(at, "stale and longer");
    }
    fs_.reset();  // a fresh listing sees the link
    const std::string dos = std::string("C:\\out\\") + r.name;
    std::unique_ptr<byte_sink> sink = r.fresh ? fs().create_new(dos) : fs().open_write(dos);
    ASSERT_EQ(sink != nullptr, r.written);
    if (sink) {
      EXPECT_TRUE(sink->write("new", 3));
      EXPECT_TRUE(sink->close());
      struct stat st {};
      ASSERT_EQ(::lstat(at.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << "still a link";
      EXPECT_EQ(read_host_file(at), "new");
      EXPECT_TRUE(fs().can_open(dos));
    }
    EXPECT_EQ(read_host_file(host("elsewhere/target")), "outside");
    EXPECT_FALSE(testing::host_file_exists(host("elsewhere/none")));
  }
}

TEST_F(PosixFs, OpenFilesLeftFollowsTheDescriptorLimit) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const std::size_t before = fs().open_files_left();
  int extra[3];
  for (int& fd : extra) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const std::size_t after = fs().open_files_left();
  for (int fd : extra) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LE(before, static_cast<std::size_t>(low.rlim_cur) - 3);  // 0, 1 and 2 at least
  EXPECT_EQ(after + 3, before);
}

TEST_F(PosixFs, ReplaceableMeansAbsentOrAWritableRegularFile) {
  make_host_dir(host("out/Idx"));
  write_host_file(host("out/Page.idx"), "old");
  struct row {
    const char* dos;
    bool replaceable;
  } rows[] = {
      {"C:\\out\\page.idx", true},       // exists, in another letter case
      {"C:\\out\\new.idx", true},        // absent: its directory decides later
      {"C:\\out\\idx", false},           // a directory stands there
      {"C:\\out\\NUL", false},           // a device is no file
      {"C:\\nowhere\\page.idx", false},  // no such directory
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.dos);
    EXPECT_EQ(fs().can_replace(r.dos), r.replaceable);
  }
  EXPECT_EQ(read_host_file(host("out/Page.idx")), "old");  // asking changed nothing
}

TEST_F(PosixFs, AReadOnlyFileCannotBeReplaced) {
  write_host_file(host("page.idx"), "old");
  ASSERT_EQ(::chmod(host("page.idx").c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  // Root may write anything: the test asks from an ordinary user's side.
  int status = as_ordinary_user("C:\\page.idx", [](file_system& fs) {
    if (fs.can_replace("C:\\PAGE.IDX")) return 1;
    if (!fs.can_replace("C:\\other.idx")) return 2;
    return 0;
  });
  if (status == cannot_switch_user) GTEST_SKIP() << "cannot become an ordinary user";
  if (status == out_of_reach) GTEST_SKIP() << "an ordinary user cannot reach " << dir.path();
  EXPECT_EQ(status, 0);
}

TEST_F(PosixFs, SameFileSeesThroughLetterCaseAndPaths) {
  make_host_dir(host("out"));
  write_host_file(host("out/index.htm"), "page");
  write_host_file(host("out/other.htm"), "page");
  EXPECT_TRUE(fs().same_file("C:\\out\\INDEX.HTM", "out\\index.htm"));
  EXPECT_FALSE(fs().same_file("C:\\out\\index.htm", "C:\\out\\other.htm"));
  EXPECT_FALSE(fs().same_file("C:\\out\\index.htm", "C:\\out\\absent.htm"));
}

// Whether two files lie in one directory, whether they exist or not: the
// intake asks it of every cached file against the output directory.
TEST_F(PosixFs, SameDirectoryComparesTheDirectoriesTheHostResolves) {
  make_host_dir(host("out/sub"));
  make_host_dir(host("outer"));
  make_host_dir(host("cache"));
  make_host_dir(host("d"));
  make_host_dir(host("D"));
  write_host_file(host("out/Page.htm"), "p");
  ASSERT_EQ(::symlink("out", host("link").c_str()), 0);
  ASSERT_EQ(::symlink(host("out").c_str(), host("cache/abs").c_str()), 0);
  struct row {
    const char* label;
    const char* a;
    const char* b;
    bool same;
  };
  const row rows[] = {
      {"an existing file and one to come", "C:\\out\\page.htm", "C:\\out\\temp.htm", true},
      {"neither exists", "C:\\out\\M0000001.HTM", "C:\\out\\temp.htm", true},
      {"other letter case throughout", "c:\\OUT\\PAGE.HTM", "C:\\out\\Temp.Htm", true},
      {"a relative spelling", "out\\a.htm", "C:\\out\\b.htm", true},
      {"by way of another directory", "C:\\cache\\..\\out\\.\\a.htm", "C:\\out\\b.htm", true},
      {"through a link to the directory", "C:\\link\\a.htm", "C:\\out\\b.htm", true},
      {"through an absolute link", "C:\\cache\\abs\\a.htm", "C:\\link\\b.htm", true},
      {"different directories", "C:\\cache\\a.htm", "C:\\out\\a.htm", false},
      {"a directory below", "C:\\out\\sub\\a.htm", "C:\\out\\a.htm", false},
      {"a name that begins alike", "C:\\outer\\a.htm", "C:\\out\\a.htm", false},
      {"directories told apart by case on the host", "C:\\d\\a.htm", "C:\\D\\a.htm", false},
      {"a device", "C:\\out\\NUL", "C:\\out\\a.htm", false},
      {"a device with an extension", "C:\\out\\a.htm", "C:\\out\\con.htm", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(fs().same_directory(r.a, r.b), r.same);
    EXPECT_EQ(fs().same_directory(r.b, r.a), r.same);
  }
  // Asking creates nothing.
  EXPECT_EQ(list_host_dir(host("out")), (std::vector<std::string>{"Page.htm", "sub"}));
}

TEST_F(PosixFs, ListingsFollowTheFileSystemsOwnChanges) {
  make_host_dir(host("out"));
  EXPECT_FALSE(fs().can_open("C:\\out\\a.htm"));  // the directory is listed now
  ASSERT_TRUE(write_all("C:\\out\\a.htm", "a"));
  EXPECT_TRUE(fs().can_open("C:\\OUT\\A.HTM"));
  ASSERT_TRUE(write_all("C:\\out\\A.HTM", "again"));  // truncates, adds no second name
  EXPECT_EQ(list_host_dir(host("out")), std::vector<std::string>{"a.htm"});

  ASSERT_TRUE(fs().rename("C:\\out\\a.htm", "C:\\out\\B.htm"));
  EXPECT_FALSE(fs().can_open("C:\\out\\a.htm"));
  EXPECT_TRUE(fs().can_open("C:\\out\\b.htm"));
  EXPECT_EQ(read_all("C:\\out\\b.HTM"), "again");

  ASSERT_TRUE(write_all("C:\\out\\c.htm", "c"));
  ASSERT_TRUE(fs().rename("C:\\out\\c.htm", "C:\\out\\b.htm"));  // replaces B.htm
  EXPECT_EQ(list_host_dir(host("out")), std::vector<std::string>{"B.htm"});
  EXPECT_FALSE(fs().can_open("C:\\out\\c.htm"));
  EXPECT_EQ(read_all("C:\\out\\B.HTM"), "c");

  ASSERT_TRUE(fs().remove("C:\\out\\b.htm"));
  EXPECT_FALSE(fs().can_open("C:\\out\\B.htm"));
  ASSERT_TRUE(write_all("C:\\out\\b.htm", "new"));  // created as written this time
  EXPECT_EQ(list_host_dir(host("out")), std::vector<std::string>{"b.htm"});
  EXPECT_TRUE(fs().can_open("C:\\out\\B.HTM"));
}

TEST_F(PosixFs, RenamedDirectoryIsFoundUnderItsNewName) {
  make_host_dir(host("old"));
  write_host_file(host("old/f.txt"), "f");
  EXPECT_TRUE(fs().can_open("C:\\old\\f.txt"));
  EXPECT_TRUE(fs().rename("C:\\OLD", "C:\\New"));
  EXPECT_FALSE(fs().can_open("C:\\old\\f.txt"));
  EXPECT_TRUE(fs().can_open("C:\\new\\F.TXT"));
  ASSERT_TRUE(write_all("C:\\new\\g.txt", "g"));
  EXPECT_EQ(read_host_file(host("New/g.txt")), "g");
}

TEST_F(PosixFs, ReplacingAPageLeavesOnlyTheNewContents) {
  make_host_dir(host("out"));
  write_host_file(host("out/Page.HTM"), "version 0");
  EXPECT_TRUE(fs().can_open("C:\\out\\page.htm"));  // the directory is listed now
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    std::string text = "version " + std::to_string(round);
    // A reader of the old page keeps what it opened.
    in_file old = open_in(fs(), "C:\\out\\PAGE.HTM");
    ASSERT_TRUE(old.is_open());
    ASSERT_TRUE(write_all("C:\\out\\temp.htm", text));
    struct stat temp_st {};
    ASSERT_EQ(::stat(host("out/temp.htm").c_str(), &temp_st), 0);

    ASSERT_TRUE(fs().rename("C:\\out\\temp.htm", "C:\\OUT\\PAGE.HTM"));
    // The page keeps its name as the host spells it and holds the new
    // file; the temporary name is gone, on the host and in the listing.
    EXPECT_EQ(list_host_dir(host("out")), std::vector<std::string>{"Page.HTM"});
    EXPECT_EQ(read_host_file(host("out/Page.HTM")), text);
    struct stat page_st {};
    ASSERT_EQ(::stat(host("out/Page.HTM").c_str(), &page_st), 0);
    EXPECT_EQ(page_st.st_ino, temp_st.st_ino);
    EXPECT_FALSE(fs().can_open("C:\\out\\temp.htm"));
    EXPECT_TRUE(fs().can_replace("C:\\out\\temp.htm"));
    EXPECT_EQ(read_all("C:\\out\\page.htm"), text);
    std::string was;
    for (int c = old.get(); c != in_file::eof; c = old.get()) was += static_cast<char>(c);
    EXPECT_EQ(was, "version " + std::to_string(round - 1));
  }
  // The temporary name is made anew as written.
  ASSERT_TRUE(write_all("C:\\out\\temp.htm", "next"));
  EXPECT_EQ(list_host_dir(host("out")), (std::vector<std::string>{"Page.HTM", "temp.htm"}));
}

TEST_F(PosixFs, RenameNeverSwapsAFileWithADirectoryOrItself) {
  make_host_dir(host("out/Sub"));
  write_host_file(host("out/Sub/keep.txt"), "kept");
  write_host_file(host("out/temp.htm"), "new");
  ASSERT_EQ(::symlink("out", host("link").c_str()), 0);
  EXPECT_TRUE(fs().can_open("C:\\out\\temp.htm"));
  // A file does not replace a directory.
  EXPECT_FALSE(fs().rename("C:\\out\\temp.htm", "C:\\out\\SUB"));
  EXPECT_EQ(list_host_dir(host("out")), (std::vector<std::string>{"Sub", "temp.htm"}));
  EXPECT_EQ(read_host_file(host("out/Sub/keep.txt")), "kept");
  EXPECT_EQ(read_all("C:\\out\\TEMP.HTM"), "new");
  // Two paths to one file (through a link to its directory): nothing is
  // moved and nothing is lost.
  EXPECT_TRUE(fs().rename("C:\\link\\temp.htm", "C:\\out\\TEMP.HTM"));
  EXPECT_EQ(read_host_file(host("out/temp.htm")), "new");
}

// The listing must answer every question as a fresh listing of the same
// directory would, however many names have come and gone.
TEST_F(PosixFs, ListingOfManyNamesStaysTrue) {
  make_host_dir(host("out"));
  // Case variants of one name, which only the host can make.
  const char* variants[] = {"mix.htm", "MIX.htm", "Mix.htm", "mIX.HTM"};
  for (const char* v : variants) write_host_file(host("out/") + v, v);
  const int n = 3000;
  auto name = [](int k) {
    std::string s(k % 3 == 1 ? "p" : "P");
    s += std::to_string(k);
    s += ".htm";
    return s;
  };
  for (int k = 0; k < n; ++k) ASSERT_TRUE(write_all("C:\\out\\" + name(k), std::to_string(k)));
  for (int k = 0; k < n; k += 2) ASSERT_TRUE(fs().remove("C:\\OUT\\" + fold_case(name(k))));
  for (int k = 1; k < n; k += 4)
    ASSERT_TRUE(fs().rename("C:\\out\\" + name(k), "C:\\out\\Q" + std::to_string(k) + ".HTM"));
  ASSERT_TRUE(fs().remove("C:\\out\\MIX.htm"));

  std::unique_ptr<file_system> fresh = make(dir.path());
  auto content = [](file_system& f, const std::string& dos) {
    in_file in = open_in(f, dos);
    if (!in.is_open()) return std::string("<closed>");
    std::string s;
    for (int c = in.get(); c != in_file::eof; c = in.get()) s += static_cast<char>(c);
    return s;
  };
  std::vector<std::string> asked = {"C:\\out\\mix.htm", "C:\\out\\MIX.HTM", "C:\\out\\Mix.htm",
                                    "C:\\out\\mIX.HTM", "C:\\out\\MIX.htm"};
  for (int k = 0; k < n; ++k) {
    asked.push_back("C:\\out\\" + name(k));
    asked.push_back("C:\\out\\q" + std::to_string(k) + ".htm");
  }
  int present = 0;
  for (const std::string& dos : asked) {
    SCOPED_TRACE(dos);
    std::string want = content(*fresh, dos);
    ASSERT_EQ(content(fs(), dos), want);
    ASSERT_EQ(fs().can_open(dos), fresh->can_open(dos));
    present += want != "<closed>";
  }
  // The odd half is left (a quarter under new names); every variant query
  // finds one of the three variants left.
  EXPECT_EQ(present, n / 2 + 5);
  EXPECT_EQ(content(fs(), "C:\\out\\MIX.HTM"), "Mix.htm");  // 'M' < 'm'
  EXPECT_EQ(list_host_dir(host("out")).size(), static_cast<std::size_t>(n / 2 + 3));
}

#ifndef TARNWICK_REFERENCE_BUILD
TEST_F(PosixFs, ADirectoryIsListedOnce) {
  make_host_dir(host("out"));
  EXPECT_FALSE(fs().can_open("C:\\out\\late.htm"));
  // Made behind the file system's back: the listing it holds does not know.
  write_host_file(host("out/late.htm"), "x");
  EXPECT_FALSE(fs().can_open("C:\\out\\late.htm"));
  EXPECT_FALSE(fs().can_open("C:\\out\\LATE.HTM"));
  // A fresh file system lists again.
  fs_.reset();
  EXPECT_TRUE(fs().can_open("C:\\out\\LATE.HTM"));
}

TEST_F(PosixFs, ADirectoryIsListedOnlyOnceANameIsNotThereAsWritten) {
  for (const bool lazy : {true, false}) {
    SCOPED_TRACE(lazy ? "lazy listings" : "listed at the first name");
    scoped_temp_dir d;
    fs_switches switches;
    switches.lazy_listings = lazy;
    std::unique_ptr<file_system> f = make_posix_fs(process_env, d.path(), switches);
    make_host_dir(d.path() + "/out");
    write_host_file(d.path() + "/out/page.idx", "x");
    // Neither the directory's test nor a name found as written lists it.
    EXPECT_TRUE(f->prefix_directory_exists("out\\"));
    EXPECT_TRUE(f->can_open("out\\page.idx"));
    write_host_file(d.path() + "/out/late.htm", "x");
    EXPECT_EQ(f->can_open("out\\late.htm"), lazy);
    // A name not there as written is looked for in a listing, which then
    // holds every name, case variants included.
    EXPECT_EQ(f->can_open("out\\LATE.HTM"), lazy);
    EXPECT_FALSE(f->name_taken("out\\new.htm"));
    std::unique_ptr<reserved_file> r = f->reserve_write("out\\new.htm");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(f->name_taken("out\\NEW.HTM"));
    write_host_file(d.path() + "/out/later.htm", "x");
    EXPECT_FALSE(f->can_open("out\\later.htm"));
    r->settle(false);
  }
}
#endif

TEST_F(PosixFs, WriteErrorsReachTheCaller) {
  if (!testing::host_file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::unique_ptr<byte_sink> sink = fs().open_write("\\dev\\full");
  ASSERT_NE(sink, nullptr);
  EXPECT_FALSE(sink->write("x", 1));
  EXPECT_FALSE(sink->close());

  out_file out = open_out(fs(), "\\dev\\full");
  ASSERT_TRUE(out.is_open());
  out.write("buffered until close");
  EXPECT_FALSE(out.close());
}

TEST_F(PosixFs, AShortWriteIsFinishedOrReported) {
  // A file-size limit makes the host accept part of a write and refuse the
  // rest.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

  std::unique_ptr<byte_sink> sink = fs().open_write("C:\\big.dat");
  bool opened = sink != nullptr;
  std::string block(600, 'b');
  bool first = opened && sink->write(block.data(), block.size());
  bool second = opened && sink->write(block.data(), block.size());  // crosses the limit
  bool closed = opened && sink->close();

  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(::sigaction(SIGXFSZ, &old, nullptr), 0);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_FALSE(closed);
  EXPECT_EQ(read_host_file(host("big.dat")).size(), 1000u);  // the accepted part was kept
}

// A configured directory is a prefix: its directory is what stands before
// the last separator, found in any letter case; a file there is none.
TEST_F(PosixFs, APrefixsDirectoryExistsOrNot) {
  make_host_dir(host("Out"));
  make_host_dir(host("Out/Sub"));
  write_host_file(host("Out/a.htm"), "x");
  struct row {
    const char* prefix;
    bool exists;
  };
  const row rows[] = {
      {"", true},
      {"out\\", true},
      {"OUT\\SUB\\", true},
      {"out/sub/", true},
      {"out", true},
      {"out\\pre", true},
      {"C:\\out\\", true},
      {"none\\", false},
      {"out\\none\\", false},
      {"out\\a.htm\\", false},
      {"none\\x", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.prefix);
    EXPECT_EQ(fs().prefix_directory_exists(r.prefix), r.exists);
  }
}

}  // namespace
}  // namespace tarnwick
