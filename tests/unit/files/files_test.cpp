/*
 * Checks write_file, replace_file and os_error_text against real files, reading back the content,
 * mode and owner that a call leaves behind. The fixture gives each test its own temporary folder,
 * and several tests count that folder's entries to show that no helper file stays beside the
 * result. Tests about missing permissions run their body through as_nobody, which forks, gives up
 * root in the child and brings the answer back as text. The test process itself therefore keeps
 * its rights and can check and remove the files afterwards.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "files/files.hpp"

namespace corvane::files {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `body` in a child that has given up root (root writes anywhere) and returns its text;
// "skip" when the child may still write into `dir`.
std::string as_nobody(const fs::path& dir, const std::function<std::string()>& body) {
  // After the fork the child has its own copy of memory, so the text that body returns can reach
  // the parent only through this pipe.
  int fds[2];
  if (pipe(fds) != 0)
    return "pipe failed";
  pid_t child = fork();
  if (child < 0)
    return "fork failed";
  if (child == 0) {
    close(fds[0]);
    // The group goes first: once setuid has given up root, setgid to another group would be
    // refused. A child that wasn't root skips both calls and keeps its user.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
      _exit(2);
    // The folder is tested with the child's rights, after the switch, because the same folder may
    // be open to one user and closed to another.
    std::string text = access(dir.c_str(), W_OK) == 0 ? "skip" : body();
    ssize_t ignored = write(fds[1], text.data(), text.size());
    (void)ignored;
    // _exit ends the child without test teardown, exit handlers or a second flush of buffers
    // copied from the parent.
    _exit(0);
  }
  // The parent must drop its own write end, or the read loop below would never see end of file and
  // would hang.
  close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  // The wait comes after the pipe is drained. In the other order, a text larger than the pipe's
  // buffer would block the child in write and the parent in waitpid.
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

class WriteFile : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template has to be a modifiable
    // string.
    std::string templ = (fs::temp_directory_path() / "files-write-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(WriteFile, CreatesWithMode0666LessTheUmask) {
  // The explicit length keeps the NUL inside the string: a, NUL, b, FF and newline make 5 bytes.
  const std::string bytes("a\0b\xff\n", 5);
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    auto path = dir_ / ("new-" + std::to_string(mask));
    // The umask belongs to the whole process. It is put back before the first assertion, so a
    // failure that leaves the test can't pass a changed mask on to later tests.
    mode_t old = umask(mask);
    Status s = write_file(path.string(), bytes);
    umask(old);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(read_all(path), bytes);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // For example, mask 022 gives 0666 & ~022 = 0644, mask 077 gives 0600, and mask 0 leaves 0666.
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "umask " << mask;
  }
}

TEST_F(WriteFile, ReplacesTheWholeContentAndKeepsTheMode) {
  auto path = dir_ / "existing.txt";
  std::ofstream(path) << "a much longer content than what replaces it";
  // 0600 differs from what a new file gets under the usual umask 022 (0644), so a replacement that
  // forgot the old mode would show.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_file(path.string(), "short"));
  EXPECT_EQ(read_all(path), "short");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_TRUE(write_file(path.string(), ""));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(WriteFile, WritesLargeContentWhole) {
  std::string big(8 << 20, '\0');
  // The byte pattern repeats every 251 bytes, which divides no power-of-two block size, so a lost,
  // repeated or swapped block changes the result.
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 131 % 251);
  auto path = dir_ / "big.bin";
  ASSERT_TRUE(write_file(path.string(), big));
  EXPECT_EQ(read_all(path), big);
}

TEST_F(WriteFile, FailuresReadAsTheSystemsTextWithTheErrorNumber) {
  std::ofstream(dir_ / "plain") << "x";
  struct Case {
    std::string path;
    std::string message;
  };
  // The first three cases fail because of the path. /dev/full can be opened, but writing to it
  // gives ENOSPC, so that case covers an error that appears only once data is written.
  const Case cases[] = {
      {(dir_ / "missing" / "x.txt").string(), "No such file or directory (os error 2)"},
      {dir_.string(), "Is a directory (os error 21)"},
      {(dir_ / "plain" / "child").string(), "Not a directory (os error 20)"},
      {"/dev/full", "No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    Status s = write_file(c.path, "content");
    ASSERT_FALSE(s) << c.path;
    EXPECT_EQ(s.error().message, c.message) << c.path;
  }
}

TEST_F(WriteFile, FolderWithoutWritePermissionGivesPermissionDenied) {
  // Root writes anywhere, so the attempt runs in a child that has given up root.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  std::string path = (dir_ / "denied.txt").string();
  std::string text = as_nobody(dir_, [&] {
    Status s = write_file(path, "content");
    return s ? std::string("written") : s.error().message;
  });
  if (text == "skip")
    GTEST_SKIP() << "this user may write into any folder";
  EXPECT_EQ(text, "Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(path));
}

TEST(OsErrorText, NamesTheDescriptionAndNumber) {
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(os_error_text(EROFS), "Read-only file system (os error 30)");
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EINTR), "Interrupted system call (os error 4)");
}

TEST_F(WriteFile, ReplaceFileSwapsTheWholeContentAndLeavesNothingBeside) {
  auto path = dir_ / "mimeapps.list";
  std::ofstream(path) << "a much longer content than what replaces it";
  ASSERT_TRUE(replace_file(path.string(), "short"));
  EXPECT_EQ(read_all(path), "short");
  mode_t old = umask(022);
  Status created = replace_file((dir_ / "new.desktop").string(), "[Desktop Entry]\n");
  umask(old);
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(fs::status(dir_ / "new.desktop").permissions() & fs::perms::all, fs::perms(0644));
  // The two entries are mimeapps.list and new.desktop; a leftover temporary file would make three.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(WriteFile, ReplaceFileThatFailsKeepsTheOldContent) {
  // A folder where the file belongs: everything but the rename succeeds.
  fs::create_directory(dir_ / "taken");
  Status s = replace_file((dir_ / "taken").string(), "content");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_empty(dir_ / "taken"));
  // Only "taken" may remain, so the file prepared for the rename has to be removed when the rename
  // fails.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  Status missing = replace_file((dir_ / "missing" / "x").string(), "content");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

// A shared folder without the sticky bit, where another user planted a link under the name the
// user then chose to replace: the name becomes the user's new file, and the link's target, a
// file of the user's own elsewhere, keeps its content.
TEST_F(WriteFile, ReplacingALinkThatAnotherUserPlantedLeavesItsTargetAlone) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  if (std::system("command -v runuser >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "runuser is not installed";
  fs::permissions(dir_, fs::perms::all);
  fs::create_directory(dir_ / "shared");
  fs::permissions(dir_ / "shared", fs::perms::all); // no sticky bit
  auto precious = dir_ / "precious.txt";
  std::ofstream(precious) << "years of notes";
  fs::permissions(precious, fs::perms::owner_read | fs::perms::owner_write);
  auto name = dir_ / "shared" / "relatorio.txt";
  std::string plant =
      "runuser -u nobody -- ln -s " + precious.string() + " " + name.string() + " 2>/dev/null";
  // The link is made by nobody but points at root's file, so following it while writing would
  // overwrite precious.txt.
  ASSERT_EQ(std::system(plant.c_str()), 0);
  ASSERT_TRUE(fs::is_symlink(name));

  ASSERT_TRUE(write_file(name.string(), "the new report"));
  EXPECT_EQ(read_all(precious), "years of notes");
  EXPECT_FALSE(fs::is_symlink(name));
  EXPECT_EQ(read_all(name), "the new report");
  struct stat st {};
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  // Owner 0 shows that the name now belongs to a file created by this root process, not to
  // anything that nobody made.
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "shared"), fs::directory_iterator()), 1);
}

// A file the user may write inside a folder that takes no new file is still written, in place.
TEST_F(WriteFile, AWritableFileInAFolderThatTakesNoNewFileIsWrittenInPlace) {
  auto path = dir_ / "mine.txt";
  std::ofstream(path) << "old content";
  fs::permissions(path, fs::perms::all);
  // 0777 without the three write bits is 0555: the folder can be entered and listed, but no
  // temporary file can be created in it.
  fs::permissions(dir_, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write &
                            ~fs::perms::owner_write);
  std::string text = as_nobody(dir_, [&] {
    Status s = write_file(path.string(), "new");
    return s ? std::string("written") : s.error().message;
  });
  // The write permission returns before the checks, since TearDown can't delete the file from a
  // folder its user may not write to.
  fs::permissions(dir_, fs::perms::owner_all);
  if (text == "skip")
    GTEST_SKIP() << "this user may write into any folder";
  EXPECT_EQ(text, "written");
  EXPECT_EQ(read_all(path), "new");
}

} // namespace
} // namespace corvane::files
