/*
 * Checks how accelerator texts become GDK key and modifier values, and that the standard menu has
 * its submenus and entries in the expected order. Labels are compared with their "&" markers
 * included.
 */
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include "shell/menu.hpp"

using namespace corvane::shell;

TEST(Accelerators, ParseTheShellSyntax) {
  struct Case {
    const char* text;
    unsigned key;
    unsigned mods;
  };
  // Letters map to the lower-case key value, even with Shift, which appears only in the modifiers.
  // In "Ctrl++" the first plus separates and the second is the key, so splitting at every plus
  // would lose it.
  const Case cases[] = {
      {"CmdOrCtrl+R", GDK_KEY_r, GDK_CONTROL_MASK},
      {"CmdOrCtrl+0", GDK_KEY_0, GDK_CONTROL_MASK},
      {"CmdOrCtrl+=", GDK_KEY_equal, GDK_CONTROL_MASK},
      {"CmdOrCtrl+-", GDK_KEY_minus, GDK_CONTROL_MASK},
      {"CmdOrCtrl+Shift+Z", GDK_KEY_z, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"Ctrl++", GDK_KEY_plus, GDK_CONTROL_MASK},
      {"F5", GDK_KEY_F5, 0},
  };
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_TRUE(a.ok()) << c.text;
    EXPECT_EQ(a->key, c.key) << c.text;
    EXPECT_EQ(a->modifiers, c.mods) << c.text;
  }
  EXPECT_FALSE(parse_accelerator("Hyper+R").ok());
  EXPECT_FALSE(parse_accelerator("CmdOrCtrl+NoSuchKey").ok());
}

TEST(StandardMenu, EditWindowHelpInOrder) {
  auto m = Menu::standard("Corvane");
  ASSERT_EQ(m.submenus.size(), 3u);
  EXPECT_EQ(m.submenus[0].label, "Edit");
  EXPECT_EQ(m.submenus[1].label, "Window");
  EXPECT_EQ(m.submenus[2].label, "Help");
  std::vector<std::string> edit;
  for (const auto& e : m.submenus[0].entries) {
    // An entry that is not a TextItem is recorded as "-", so its position is checked along with
    // the labels.
    if (auto* t = std::get_if<TextItem>(&e.v))
      edit.push_back(t->label);
    else
      edit.push_back("-");
  }
  EXPECT_EQ(edit, (std::vector<std::string>{"Undo", "Redo", "-", "Cu&t", "&Copy", "&Paste",
                                            "Select &All"}));
  std::vector<std::string> window;
  for (const auto& e : m.submenus[1].entries)
    window.push_back(std::get<TextItem>(e.v).label);
  EXPECT_EQ(window, (std::vector<std::string>{"&Minimize", "Ma&ximize", "C&lose Window"}));
  // Ctrl+M belongs to the page (editors and notebooks use it); minimising has no key.
  EXPECT_FALSE(std::get<TextItem>(m.submenus[1].entries[0].v).accelerator);
}
