/*
 * Checks how the program registers itself as the handler of its link scheme, and how an AppImage
 * installs its own launcher entry and icons. Plain tests cover finding the link on a command line,
 * quoting the Exec line and choosing the data directory; two fixtures then run the installers
 * against a temporary tree. The fixtures steer the code through PATH and the XDG variables, which
 * belong to the whole process, so they are set before the registration or entry is built. Results
 * are judged by file text, GKeyFile, modification times, a log of tool calls, and the desktop's
 * own validator and launcher.
 */
#include "cpp/test_files.hpp"
#include "shell/url_scheme/app_entry.hpp"
#include "shell/url_scheme/registration.hpp"
#include "shell/url_scheme/url_scheme.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/gobj.hpp"

namespace corvane::shell {
namespace {

using corvane::test::read_file;
using corvane::test::write_file;

namespace fs = std::filesystem;

// The file must be executable to be started by name or path, so its permissions are set to read,
// write and execute for the owner and nothing for others.
void write_script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
}

TEST(FindLink, CommandLines) {
  const std::vector<std::string> schemes = {"corvane"};
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> link;
  };
  const Case cases[] = {
      {{"/bin/corvane", "corvane://login?code=abc"}, "corvane://login?code=abc"},
      {{"/bin/corvane", "CORVANE://Login?code=1"}, "corvane://Login?code=1"},
      {{"/bin/corvane", "corvane:x"}, "corvane:x"},
      {{"/bin/corvane"}, std::nullopt},
      {{}, std::nullopt},
      {{"/bin/corvane", "corvane://login?code=1", "--extra"}, std::nullopt},
      {{"/bin/corvane", "--extra", "corvane://login?code=1"}, std::nullopt},
      {{"/bin/corvane", "https://login?code=1"}, std::nullopt},
      {{"/bin/corvane", "corvane"}, std::nullopt},
      {{"/bin/corvane", "/home/user/corvane://x"}, std::nullopt},
  };
  // The message reads argv[1] only when there is one, since two of the rows have fewer than two
  // elements.
  for (const auto& c : cases) {
    EXPECT_EQ(find_link(c.argv, schemes), c.link) << (c.argv.size() > 1 ? c.argv[1] : "");
  }
  // A match with one scheme of the list is enough, and an empty list accepts nothing.
  EXPECT_EQ(find_link({"p", "other://x"}, {"corvane", "other"}), "other://x");
  EXPECT_EQ(find_link({"p", "corvane://x"}, {}), std::nullopt);
}

// The path goes into double quotes with a backslash before each quote, dollar sign, backtick and
// backslash. The %u stays outside the quotes, because the desktop entry format does not allow
// field codes inside a quoted argument.
TEST(ExecCommand, QuotesByTheDesktopEntryRules) {
  EXPECT_EQ(exec_command("/opt/Corvane/corvane-desktop"), "\"/opt/Corvane/corvane-desktop\" %u");
  EXPECT_EQ(exec_command("/a b/c\"d$e`f\\g"), "\"/a b/c\\\"d\\$e\\`f\\\\g\" %u");
  // A literal percent sign would otherwise read as a field code; GIO finds the program only
  // when the path is not the program named first.
  EXPECT_EQ(exec_command("/opt/100%/x"),
            "/bin/sh -c \"exec \\\"\\$0\\\" \\\"\\$@\\\"\" \"/opt/100%%/x\" %u");
}

// The launcher entry uses the form without %u because it opens no link. Both functions must quote
// alike, so the check covers a plain path, one with escapes and one that needs the shell.
TEST(ExecProgram, IsTheCommandWithoutItsFieldCode) {
  for (const char* path : {"/opt/Corvane/corvane-desktop", "/a b/c\"d$e`f\\g", "/opt/100%/x"})
    EXPECT_EQ(exec_program(path) + " %u", exec_command(path)) << path;
}

// The second argument is the running executable and names the entry's file; the third is what to
// launch. They differ for an AppImage, whose executable sits under a temporary mount that is gone
// after the program exits, so Exec has to name the AppImage file. The applications directory comes
// from XDG_DATA_HOME, which is therefore set first.
TEST(MakeRegistration, AnAppImageNamesItselfInExec) {
  ::setenv("XDG_DATA_HOME", "/data/home", 1);
  auto r = make_registration("corvane", "/tmp/.mount_Corv/usr/bin/corvane-desktop",
                             "/home/u/Corvane.AppImage", "Corvane");
  EXPECT_EQ(r.applications_dir, "/data/home/applications");
  EXPECT_EQ(r.file_name, "corvane-desktop-handler.desktop");
  EXPECT_EQ(r.display_name, "Corvane");
  EXPECT_EQ(r.command, "\"/home/u/Corvane.AppImage\" %u");
  EXPECT_EQ(r.mime_type, "x-scheme-handler/corvane");
  // Without a product name the entry is named after its own file.
  EXPECT_EQ(make_registration("corvane", "/x/y", "/x/y", "").display_name, "y-handler.desktop");
  // A path that is not UTF-8 is written as text.
  EXPECT_EQ(make_registration("c", "/x/b\xFFz", "/x/b\xFFz", "P").command,
            "\"/x/b\xEF\xBF\xBDz\" %u");
}

// A relative XDG_DATA_HOME is ignored as if it were unset, and the fallback is .local/share under
// HOME.
TEST(UserDataDir, FollowsXdgRules) {
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_DATA_HOME", "/elsewhere/data", 1);
  EXPECT_EQ(user_data_dir(), "/elsewhere/data");
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(user_data_dir(), "/home/someone/.local/share");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(user_data_dir(), "/home/someone/.local/share");
}

// A fresh data directory and stand-ins for the two desktop tools that record their arguments.
class Registration : public ::testing::Test {
protected:
  void SetUp() override {
    // A writable array rather than a pointer to a literal, because mkdtemp overwrites the six X
    // characters in place.
    char tmpl[] = "/tmp/url-scheme-test-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    log_ = root_ / "tools.log";
    for (const char* tool : {"update-desktop-database", "xdg-mime"}) {
      // Each call appends one line to the log: the tool's own name, then its arguments, each
      // followed by a bar. Appending keeps the order of the calls, which expected_tools relies on.
      // printf and echo are built into the shell, so the script works although PATH holds nothing
      // but these two tools.
      write_script(bin_ / tool, "printf '%s|' \"${0##*/}\" \"$@\" >> '" + log_.string() +
                                    "'\necho >> '" + log_.string() + "'\n");
    }
    // Kept for TearDown, because PATH is then replaced, not extended: the machine's real tools
    // must not be found and change the user's settings.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", bin_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    // Has to follow the change of XDG_DATA_HOME, since the registration stores the applications
    // directory derived from it.
    reg_ = make_registration("corvane", "/opt/corvane/corvane-desktop",
                             "/opt/corvane/corvane-desktop", "Corvane");
    entry_ = root_ / "data/applications/corvane-desktop-handler.desktop";
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    // Takes the scripts, the log and the written entries together, so the next test starts from
    // nothing.
    fs::remove_all(root_);
  }
  // No log file means that neither tool has run, which reads as an empty string.
  std::string tools_run() { return fs::exists(log_) ? read_file(log_) : ""; }
  // The order matters: the database of the applications directory is refreshed first, and then
  // xdg-mime makes the entry the default for the scheme.
  std::string expected_tools() {
    return "update-desktop-database|" + (root_ / "data/applications").string() +
           "|\nxdg-mime|default|corvane-desktop-handler.desktop|x-scheme-handler/corvane|\n";
  }

  fs::path root_, bin_, log_, entry_;
  std::string old_path_;
  SchemeRegistration reg_;
};

// NoDisplay keeps the entry out of the menus, as it exists only to receive links. The whole text
// is compared, so a new key or a different order fails here.
TEST_F(Registration, NewEntryIsSevenLinesThenBothTools) {
  ASSERT_TRUE(register_scheme(reg_).ok());
  EXPECT_EQ(read_file(entry_), "[Desktop Entry]\n"
                               "Type=Application\n"
                               "Name=Corvane\n"
                               "Exec=\"/opt/corvane/corvane-desktop\" %u\n"
                               "Terminal=false\n"
                               "MimeType=x-scheme-handler/corvane\n"
                               "NoDisplay=true\n");
  EXPECT_EQ(tools_run(), expected_tools());
}

// An entry that is already there is edited, not replaced. The scheme's type goes in front of the
// old list, turning "text/plain" into "x-scheme-handler/corvane;text/plain", and Exec is set to
// the current path. The name, its translation, the comment and the other section must survive.
TEST_F(Registration, ExistingEntryGainsTheMimeTypeAndExec) {
  fs::create_directories(entry_.parent_path());
  write_file(entry_, "# kept\n[Desktop Entry]\nType=Application\nName=Old\nName[pt_BR]=Velho\n"
                     "Exec=/old/path %u\nMimeType=text/plain\n\n[Desktop Action x]\nName=X\n");
  ASSERT_TRUE(register_scheme(reg_).ok());
  gkeyfile_ptr kf(g_key_file_new());
  ASSERT_TRUE(
      g_key_file_load_from_file(kf.get(), entry_.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr));
  gchar_ptr mime(g_key_file_get_string(kf.get(), "Desktop Entry", "MimeType", nullptr));
  gchar_ptr exec(g_key_file_get_string(kf.get(), "Desktop Entry", "Exec", nullptr));
  gchar_ptr name(g_key_file_get_string(kf.get(), "Desktop Entry", "Name", nullptr));
  gchar_ptr action(g_key_file_get_string(kf.get(), "Desktop Action x", "Name", nullptr));
  EXPECT_STREQ(mime.get(), "x-scheme-handler/corvane;text/plain");
  EXPECT_STREQ(exec.get(), "\"/opt/corvane/corvane-desktop\" %u");
  EXPECT_STREQ(name.get(), "Old");
  EXPECT_STREQ(action.get(), "X");
  // Searched as raw text because the key file above is loaded without the flag that keeps
  // comments, so "# kept" could not be found through it.
  auto text = read_file(entry_);
  EXPECT_NE(text.find("# kept"), std::string::npos);
  EXPECT_NE(text.find("Name[pt_BR]=Velho"), std::string::npos);
  EXPECT_EQ(tools_run(), expected_tools());
}

// Types are compared as whole list elements: "corvanex" begins with the wanted type but does not
// count as it, so the type is added in front. In the first row there is no old list, and the new
// type with its semicolon is all that is written. A list that already holds the type stays as it
// was, wherever the type stands in it.
TEST_F(Registration, UpdatesOnlyWhatIsWrong) {
  fs::create_directories(entry_.parent_path());
  struct Case {
    const char* before;
    const char* mime_after;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nExec=x\n", "x-scheme-handler/corvane;"}, // a missing entry
      {"[Desktop Entry]\nMimeType=a/b;x-scheme-handler/corvane;\n",
       "a/b;x-scheme-handler/corvane;"},
      {"[Desktop Entry]\nMimeType=x-scheme-handler/corvanex\n",
       "x-scheme-handler/corvane;x-scheme-handler/corvanex"},
      // An old value that is not UTF-8 keeps its bytes.
      {"[Desktop Entry]\nMimeType=text/\xFFplain;\n", "x-scheme-handler/corvane;text/\xFFplain;"},
  };
  for (const auto& c : cases) {
    write_file(entry_, c.before);
    ASSERT_TRUE(register_scheme(reg_).ok());
    gkeyfile_ptr kf(g_key_file_new());
    ASSERT_TRUE(g_key_file_load_from_file(kf.get(), entry_.c_str(), G_KEY_FILE_NONE, nullptr));
    // Reads the raw value, since g_key_file_get_string returns null for text that is not UTF-8 and
    // the last row holds such a byte.
    gchar_ptr mime(g_key_file_get_value(kf.get(), "Desktop Entry", "MimeType", nullptr));
    EXPECT_STREQ(mime.get(), c.mime_after) << c.before;
  }
}

// Exec and MimeType are both right here, so the file must not be touched, and the person's own
// Name stays. The tools still run, because the default handler may have changed even when the
// entry has not.
TEST_F(Registration, RightEntryIsNotRewritten) {
  fs::create_directories(entry_.parent_path());
  const std::string text = "[Desktop Entry]\nName=Mine\nExec=\"/opt/corvane/corvane-desktop\" %u\n"
                           "MimeType=text/html;x-scheme-handler/corvane\n";
  write_file(entry_, text);
  // An old time that a rewrite would replace, even one that wrote the same bytes.
  struct utimbuf old_times {
    946684800, 946684800
  };
  ASSERT_EQ(::utime(entry_.c_str(), &old_times), 0);
  ASSERT_TRUE(register_scheme(reg_).ok());
  struct stat st {};
  ASSERT_EQ(::stat(entry_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 946684800);
  EXPECT_EQ(read_file(entry_), text);
  EXPECT_EQ(tools_run(), expected_tools());
}

// The file parses as a key file but has no [Desktop Entry] section, so it is taken to be something
// else and stays untouched. Registration still succeeds and both tools run.
TEST_F(Registration, FileWithoutTheSectionIsLeftAlone) {
  fs::create_directories(entry_.parent_path());
  const std::string text = "[Something Else]\nExec=other\n";
  write_file(entry_, text);
  ASSERT_TRUE(register_scheme(reg_).ok());
  EXPECT_EQ(read_file(entry_), text);
  EXPECT_EQ(tools_run(), expected_tools());
}

// Text that cannot be parsed as a key file holds nothing to merge with, so it is overwritten with
// the complete new entry, unlike the file without the section above.
TEST_F(Registration, FileThatIsNoKeyFileIsReplaced) {
  fs::create_directories(entry_.parent_path());
  write_file(entry_, "this is not\nan ini file\n");
  ASSERT_TRUE(register_scheme(reg_).ok());
  EXPECT_EQ(read_file(entry_), entry_text(reg_));
}

// With the script gone the tool is nowhere on PATH and cannot be started. The error names it and
// xdg-mime is not tried, but the entry was written before the tools were run and stays on disk.
TEST_F(Registration, MissingUpdateDesktopDatabaseStopsBeforeXdgMime) {
  fs::remove(bin_ / "update-desktop-database");
  auto s = register_scheme(reg_);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("update-desktop-database"), std::string::npos);
  EXPECT_EQ(tools_run(), "");
  EXPECT_TRUE(fs::exists(entry_));
}

// Only a tool that cannot be started is an error; one that runs and reports failure is not. The
// two scripts replace the logging ones from SetUp.
TEST_F(Registration, ToolExitStatusIsNotAnError) {
  write_script(bin_ / "update-desktop-database", "exit 3\n");
  write_script(bin_ / "xdg-mime", "exit 4\n");
  EXPECT_TRUE(register_scheme(reg_).ok());
}

TEST_F(Registration, UnwritableDirectoryIsAnErrorAndRunsNoTool) {
  fs::create_directories(root_ / "data");
  // A plain file in the directory's place makes creating the directory fail for every user, root
  // included, which permission bits would not do.
  write_file(root_ / "data/applications", "a file where the directory belongs");
  EXPECT_FALSE(register_scheme(reg_).ok());
  EXPECT_EQ(tools_run(), "");
}

// The launch path survives the desktop's own reading of the entry: desktop-file-validate accepts
// the file, and GIO's launcher starts exactly that path with the link as one argument.
TEST_F(Registration, AwkwardPathsRoundTripThroughTheDesktop) {
  // Between them the names hold what an Exec line treats specially: spaces, both kinds of quotes,
  // a dollar sign, backticks, a backslash, a semicolon, a tab, and percent signs that look like
  // field codes.
  const char* dirs[] = {"we ird \"dir\" $HOME `id` \\ ';x", "tab\there", "100% done %u %%"};
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  for (const char* name : dirs) {
    SCOPED_TRACE(name);
    fs::path dir = root_ / name;
    fs::create_directories(dir);
    fs::path program = dir / "corvane desktop";
    fs::path launched = root_ / "launched.txt";
    // The last round's result would otherwise end the wait below before this round's program has
    // run.
    fs::remove(launched);
    // The program writes the path it was started with, the number of its arguments and the first
    // argument, one per line.
    write_script(program, "printf '%s\\n' \"$0\" \"$#\" \"$1\" > '" + launched.string() + "'\n");
    reg_ = make_registration("corvane", program.string(), program.string(), "Corvane");
    ASSERT_TRUE(register_scheme(reg_).ok());
    // Built from the registration because entry_ belongs to the executable name used in SetUp,
    // while this program is called "corvane desktop".
    fs::path file = root_ / "data/applications" / reg_.file_name;

    gint status = -1;
    // Given by full path, since PATH holds only the scripts from SetUp.
    gchar* argv[] = {const_cast<gchar*>("/usr/bin/desktop-file-validate"),
                     const_cast<gchar*>(file.c_str()), nullptr};
    gchar_ptr out, err;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, out.out(),
                             err.out(), &status, nullptr))
        << "desktop-file-validate is part of desktop-file-utils";
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << out.get() << err.get();

    // GIO returns a new reference, which adopt takes over, or null when it does not accept the
    // entry.
    auto info = gobj<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(file.c_str()));
    ASSERT_TRUE(info);
    // A list of one node on the stack, with no next or previous link. The URI holds a percent
    // escape, an ampersand and a dollar sign, so an extra round of expansion by GIO or the shell
    // would alter it.
    GList uris{const_cast<char*>("corvane://login?code=a%20b&x=$y"), nullptr, nullptr};
    ASSERT_TRUE(g_app_info_launch_uris(G_APP_INFO(info.get()), &uris, nullptr, nullptr));
    // The launch returns without waiting for the program, so the result is polled for, at most ten
    // seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
      // The shell creates the file before printf fills it, so existence is not enough: three
      // newlines with one at the end mean that the output is complete.
      if (fs::exists(launched) && (got = read_file(launched)).size() > 0 && got.back() == '\n' &&
          std::count(got.begin(), got.end(), '\n') == 3) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(got, program.string() + "\n1\ncorvane://login?code=a%20b&x=$y\n");
    // The three rounds share one file name. Without this the next round would edit the old entry
    // instead of writing a new one.
    fs::remove(file);
  }
}

// The program's own launcher entry: a fresh data directory, an AppImage folder whose theme holds
// the icons, and the system's data directories.
class LauncherEntry : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/app-entry-test-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_ / "system").c_str(), 1);
    // Nothing of the machine's own tools: only the theme's time of change tells of new icons.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (root_ / "no-tools").c_str(), 1);
    // The icons lie in the tree of the AppImage, next to the executable's bin directory. Each
    // file's content names its size, so a mix-up of sizes shows, and other.svg is there to prove
    // that icons of another name are not copied.
    fs::path theme = root_ / "AppDir/usr/share/icons/hicolor";
    for (const char* size : {"32x32", "256x256"}) {
      fs::create_directories(theme / size / "apps");
      write_file(theme / size / "apps/app.id.png", std::string("png ") + size);
    }
    fs::create_directories(theme / "scalable/apps");
    write_file(theme / "scalable/apps/app.id.svg", "<svg/>");
    write_file(theme / "scalable/apps/other.svg", "not ours");
    // The path of the executable leads to the icons beside it, while the AppImage's path is what
    // Exec launches. The space in that path makes quoting matter.
    entry_ = make_app_entry("app.id", (root_ / "AppDir/usr/bin/prog").string(),
                            "/home/u/My Apps/App.AppImage", "Corvane", "A window", {"Network"});
    file_ = root_ / "data/applications/app.id.desktop";
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("XDG_DATA_DIRS");
    fs::remove_all(root_);
  }
  fs::path root_, file_;
  std::string old_path_;
  AppEntry entry_;
};

// Exec is a command line and so is quoted, but TryExec is a plain path and is not, although both
// hold the same path with a space. Icon is the bare theme name without size or extension, which
// lets the desktop choose among the copied files.
TEST_F(LauncherEntry, FirstInstallWritesTheEntryAndEveryIcon) {
  auto changes = install_app_entry(entry_);
  ASSERT_TRUE(changes.ok()) << changes.error().message;
  EXPECT_TRUE(changes->entry);
  EXPECT_TRUE(changes->icons);
  EXPECT_EQ(read_file(file_), "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Corvane\n"
                              "Comment=A window\n"
                              "Exec=\"/home/u/My Apps/App.AppImage\"\n"
                              "TryExec=/home/u/My Apps/App.AppImage\n"
                              "Icon=app.id\n"
                              "Terminal=false\n"
                              "StartupWMClass=app.id\n"
                              "Categories=Network;\n");
  fs::path icons = root_ / "data/icons/hicolor";
  EXPECT_EQ(read_file(icons / "32x32/apps/app.id.png"), "png 32x32");
  EXPECT_EQ(read_file(icons / "256x256/apps/app.id.png"), "png 256x256");
  EXPECT_EQ(read_file(icons / "scalable/apps/app.id.svg"), "<svg/>");
  EXPECT_FALSE(fs::exists(icons / "scalable/apps/other.svg"));

  gint status = -1;
  gchar* argv[] = {const_cast<gchar*>("/usr/bin/desktop-file-validate"),
                   const_cast<gchar*>(file_.c_str()), nullptr};
  gchar_ptr out, err;
  ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, out.out(),
                           err.out(), &status, nullptr));
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << out.get() << err.get();
}

// The two results tell whether the entry and whether icons were written. With nothing changed both
// are false, and the old times set below must still be there after the second install.
TEST_F(LauncherEntry, LaterStartsChangeOnlyWhatDiffers) {
  ASSERT_TRUE(install_app_entry(entry_).ok());
  fs::path theme = root_ / "data/icons/hicolor";
  struct utimbuf old_times {
    946684800, 946684800
  };
  ASSERT_EQ(::utime(file_.c_str(), &old_times), 0);
  // Set only after the first install, which creates the directory and would renew its time.
  ASSERT_EQ(::utime(theme.c_str(), &old_times), 0);
  auto same = install_app_entry(entry_);
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->entry);
  EXPECT_FALSE(same->icons);
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 946684800);
  ASSERT_EQ(::stat(theme.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 946684800);

  // A new version's icon replaces the old one, and the theme is marked changed.
  write_file(root_ / "AppDir/usr/share/icons/hicolor/32x32/apps/app.id.png", "new png");
  auto icon = install_app_entry(entry_);
  ASSERT_TRUE(icon.ok());
  EXPECT_TRUE(icon->icons);
  EXPECT_FALSE(icon->entry);
  EXPECT_EQ(read_file(theme / "32x32/apps/app.id.png"), "new png");
  ASSERT_EQ(::stat(theme.c_str(), &st), 0);
  // Replacing a file in 32x32/apps does not by itself change the time of the theme's top
  // directory, so the installer has to renew that time explicitly for the desktop to notice the
  // new icon.
  EXPECT_NE(st.st_mtime, 946684800);
}

// Exec and TryExec follow the AppImage to its new place, as the old path would leave a dead
// launcher. Name, NoDisplay and the comment are the person's own and stay.
TEST_F(LauncherEntry, AMovedAppImageCorrectsExecAndKeepsThePersonsChanges) {
  fs::create_directories(file_.parent_path());
  write_file(file_, "# mine\n[Desktop Entry]\nType=Application\nName=Meu Corvane\n"
                    "Exec=\"/old/App.AppImage\"\nTryExec=/old/App.AppImage\nIcon=app.id\n"
                    "NoDisplay=true\n");
  auto changes = install_app_entry(entry_);
  ASSERT_TRUE(changes.ok());
  EXPECT_TRUE(changes->entry);
  gkeyfile_ptr kf(g_key_file_new());
  ASSERT_TRUE(g_key_file_load_from_file(kf.get(), file_.c_str(), G_KEY_FILE_NONE, nullptr));
  // A missing key reads as an empty string, because GLib returns null for it and a std::string
  // cannot be built from null.
  auto get = [&](const char* key) {
    gchar_ptr v(g_key_file_get_string(kf.get(), "Desktop Entry", key, nullptr));
    return std::string(v ? v.get() : "");
  };
  EXPECT_EQ(get("Exec"), "\"/home/u/My Apps/App.AppImage\"");
  EXPECT_EQ(get("TryExec"), "/home/u/My Apps/App.AppImage");
  EXPECT_EQ(get("Name"), "Meu Corvane");
  EXPECT_EQ(get("NoDisplay"), "true");
  EXPECT_NE(read_file(file_).find("# mine"), std::string::npos);

  // Someone else's file of that name stays as it is; one that is no key file is replaced.
  write_file(file_, "[Other]\nExec=x\n");
  // Leaving a foreign file alone counts as success, so the caller gets no error although no entry
  // was installed.
  ASSERT_TRUE(install_app_entry(entry_).ok());
  EXPECT_EQ(read_file(file_), "[Other]\nExec=x\n");
  write_file(file_, "not a key file\n");
  ASSERT_TRUE(install_app_entry(entry_).ok());
  EXPECT_EQ(read_file(file_), app_entry_text(entry_));
}

TEST_F(LauncherEntry, AnInstalledPackagesEntryIsFoundButNotTheAppImagesOwn) {
  // The second argument is the AppImage's own prefix, whose share directory must not count as an
  // installed package.
  EXPECT_FALSE(system_entry_exists("app.id.desktop", (root_ / "AppDir/usr").string()));
  fs::path own = root_ / "AppDir/usr/share/applications";
  fs::create_directories(own);
  write_file(own / "app.id.desktop", "[Desktop Entry]\n");
  fs::path system = root_ / "system/applications";
  fs::create_directories(system);
  // An entry of another name in the right directory, to show that the file name decides.
  write_file(system / "other.desktop", "[Desktop Entry]\n");
  // The entry this program wrote, in a data directory that the session lists as a system one.
  ASSERT_TRUE(install_app_entry(entry_).ok());
  // Five elements: a relative path, the AppImage's own share directory, an empty one from the
  // double colon, the user's data directory, and the real system directory. The AppImage's and the
  // user's directories do hold app.id.desktop, yet the first check expects false, since neither
  // proves an installed package.
  std::string dirs = "relative/share:" + (root_ / "AppDir/usr/share").string() +
                     "::" + (root_ / "data").string() + ":" + (root_ / "system").string();
  ::setenv("XDG_DATA_DIRS", dirs.c_str(), 1);
  EXPECT_FALSE(system_entry_exists("app.id.desktop", (root_ / "AppDir/usr").string()));
  // With the file in the system directory the answer turns true, so the skipped elements before it
  // do not end the search.
  write_file(system / "app.id.desktop", "[Desktop Entry]\n");
  EXPECT_TRUE(system_entry_exists("app.id.desktop", (root_ / "AppDir/usr").string()));
}

// As with the link handler, a plain file where the applications directory belongs must surface as
// an error and not be passed over.
TEST_F(LauncherEntry, AnUnwritableDataDirectoryIsAnError) {
  fs::create_directories(root_ / "data");
  write_file(root_ / "data/applications", "a file where the directory belongs");
  EXPECT_FALSE(install_app_entry(entry_).ok());
}

} // namespace
} // namespace corvane::shell
