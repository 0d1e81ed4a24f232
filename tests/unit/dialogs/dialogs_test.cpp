/*
 * Checks how Dialogs::local_path turns a GFile into a path, or into an error that names the URI;
 * the GFile objects are built directly, so no dialog opens.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <string>

#include "shell/dialogs/dialogs.hpp"
#include "shell/gobj.hpp"

namespace corvane::shell {
namespace {

TEST(SaveLocation, LocalFilesGiveTheirPathOthersTheReason) {
  // The path is the decoded form of the URI: %C3%B3 becomes the two bytes C3 B3, and %20 a space.
  auto local =
      gobj<GFile>::adopt(g_file_new_for_uri("file:///home/ana/Relat%C3%B3rio%20final.pdf"));
  auto path = Dialogs::local_path(local.get());
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, "/home/ana/Relat\xC3\xB3rio final.pdf");

  // FF and FE never occur in UTF-8, so a detour through text would alter or reject this name.
  auto raw = gobj<GFile>::adopt(g_file_new_for_path("/tmp/\xFF\xFE.bin"));
  auto raw_path = Dialogs::local_path(raw.get());
  ASSERT_TRUE(raw_path);
  EXPECT_EQ(*raw_path, "/tmp/\xFF\xFE.bin"); // bytes of the file system, unchanged

  auto remote = gobj<GFile>::adopt(g_file_new_for_uri("sftp://server.example/home/ana/x.txt"));
  auto refused = Dialogs::local_path(remote.get());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "the chosen location is not a local file: sftp://server.example/home/ana/x.txt");
}

} // namespace
} // namespace corvane::shell
