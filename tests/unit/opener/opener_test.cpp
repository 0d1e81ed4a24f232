/*
 * Checks that file_uri builds a file: address byte by byte: slashes stay, while a space, #, %, ?
 * and each byte above ASCII, valid UTF-8 or not, become % and two hex digits.
 */
#include <gtest/gtest.h>

#include "shell/opener/opener.hpp"

namespace corvane::shell {
namespace {

TEST(FileUri, EscapesWhatFileManagersNeedEscaped) {
  struct Case {
    const char* path;
    const char* uri;
  };
  const Case cases[] = {
      {"/home/ana/notas.txt", "file:///home/ana/notas.txt"},
      {"/home/ana/Relat\xC3\xB3rio final #1.pdf",
       "file:///home/ana/Relat%C3%B3rio%20final%20%231.pdf"},
      {"/tmp/50%?.txt", "file:///tmp/50%25%3F.txt"},
      {"/tmp/\xFF.bin", "file:///tmp/%FF.bin"},
      {"/", "file:///"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file_uri(c.path), c.uri) << c.path;
}

} // namespace
} // namespace corvane::shell
