/*
 * Checks how proposed file names become names fit for one folder: plain_name cleans, download_name
 * also trims, limits the length and falls back to a given name, and numbered adds a counter for
 * alternatives.
 */
#include "file_names/file_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fn = corvane::file_names;
using namespace std::string_literals;

TEST(FileNames, PlainNamesStayInTheirFolderAndAreNotHidden) {
  struct Case {
    // Slashes and NUL bytes turn into underscores and leading dots are dropped, so a name made of
    // dots alone ends up empty.
    std::string proposed, expected;
  } cases[] = {
      {"relatório.pdf", "relatório.pdf"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {".bashrc", "bashrc"},
      {"...", ""},
      {"..", ""},
      {"a\0b.txt"s, "a_b.txt"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fn::plain_name(c.proposed), c.expected) << c.proposed;
}

TEST(FileNames, DownloadNames) {
  // Blanks go before the leading dot is looked for, so "  .profile  " gives "profile". "/" becomes
  // "_", which is not empty and therefore does not fall back.
  struct Case {
    std::string proposed, expected;
  } cases[] = {
      {"relatorio.pdf", "relatorio.pdf"},
      {"  .profile  ", "profile"},
      {"linha\nnova\x7f.txt", "linha_nova_.txt"},
      {"/", "_"},
      {"..", "download"},
      {"   ", "download"},
      {"", "download"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fn::download_name(c.proposed, "download"), c.expected);
}

TEST(FileNames, LongNamesAreCutWithinTheLimitKeepingTheExtensionAndWholeCharacters) {
  // 200 two-byte characters: a cut in the middle of one would leave an invalid name.
  std::string stem;
  for (int i = 0; i < 200; ++i)
    stem += "ç";
  auto name = fn::download_name(stem + ".pdf", "download");
  EXPECT_LE(name.size(), fn::kMaxNameBytes);
  EXPECT_EQ(name.substr(name.size() - 4), ".pdf");
  // Without the four bytes of ".pdf" only two-byte letters remain, so an odd count would mean half
  // a letter.
  EXPECT_EQ((name.size() - 4) % 2, 0u);

  auto tenth = fn::numbered(name, 10);
  EXPECT_LE(tenth.size(), fn::kMaxNameBytes);
  // " (10)" and ".pdf" take nine bytes together; the stem has to give way for them.
  EXPECT_EQ(tenth.substr(tenth.size() - 9), " (10).pdf");

  // An "extension" that is most of the name is not kept apart.
  auto dotted = fn::numbered("a." + std::string(300, 'x'), 1);
  EXPECT_EQ(dotted.size(), fn::kMaxNameBytes);
  EXPECT_EQ(dotted.substr(dotted.size() - 4), " (1)");
}

TEST(FileNames, NumberedAlternatives) {
  struct Case {
    std::string name;
    unsigned n;
    // Zero leaves the name as it is. The counter goes before ".tar.gz" as a whole, but only before
    // ".jpg" in "foto.final.jpg".
    std::string expected;
  } cases[] = {
      {"relatorio.pdf", 0, "relatorio.pdf"},
      {"relatorio.pdf", 1, "relatorio (1).pdf"},
      {"relatorio.pdf", 2, "relatorio (2).pdf"},
      {"dados.tar.gz", 3, "dados (3).tar.gz"},
      {"LEIAME", 1, "LEIAME (1)"},
      {"foto.final.jpg", 1, "foto.final (1).jpg"},
      {"ponto.", 1, "ponto (1)."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fn::numbered(c.name, c.n), c.expected) << c.name;
}
