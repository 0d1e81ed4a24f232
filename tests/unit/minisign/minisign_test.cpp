// Signatures here are made by the minisign program itself, with keys generated for the run, so
// the tests check what the release pipeline actually produces.
#include "cpp/test_files.hpp"
#include "minisign/minisign.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base64/base64.hpp"

namespace {

using corvane::test::read_file;
using corvane::test::write_file;

namespace fs = std::filesystem;
using corvane::minisign::kDifferentKey;
using corvane::minisign::kInvalidEncoding;
using corvane::minisign::kUnexpectedAlgorithm;
using corvane::minisign::kVerificationFailed;

// The temporary paths hold only characters that need no shell quoting.
void run(const std::string& command) {
  // Standard input comes from /dev/null, so a program that asks for a password meets end of input
  // instead of hanging the test run.
  const int status = std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
  // The exit code means something only after a normal exit, so WIFEXITED is tested first. A failed
  // ASSERT returns from run() alone; the caller carries on with its next command.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

std::string b64(std::string_view bytes) {
  return corvane::base64::encode(bytes);
}

// Folds the outcome into one string, "ok" or the error message, so each test needs a single
// comparison. Key and signature are passed as Base64 of the whole file text, which itself holds
// Base64 lines; hence the b64() around file contents at the call sites.
std::string verify_message(std::string_view key_b64, std::string_view sig_b64,
                           std::string_view data) {
  auto status = corvane::minisign::verify(key_b64, sig_b64, data);
  return status.ok() ? std::string("ok") : status.error().message;
}

// Replaces line `index` (zero-based) of a file's text.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
  // getline drops each line break and the loop puts one back, so a text without a final newline
  // gains one. An index past the last line changes no line.
  std::istringstream in(text);
  std::string out, current;
  for (std::size_t i = 0; std::getline(in, current); ++i)
    out += (i == index ? line : current) + "\n";
  return out;
}

// Returns the zero-based line without its line break, or an empty string when the text has too few
// lines.
std::string line_of(const std::string& text, std::size_t index) {
  std::istringstream in(text);
  std::string current;
  for (std::size_t i = 0; std::getline(in, current); ++i) {
    if (i == index)
      return current;
  }
  return {};
}

// Decodes a Base64 line, lets `edit` change the bytes, and encodes it again.
template <class Edit> std::string edit_line(const std::string& line, Edit edit) {
  // The edit happens on decoded bytes, so the result is still well-formed Base64 and the test
  // reaches the checks behind the decoder.
  std::string bytes = corvane::base64::decode(line).value();
  edit(bytes);
  return b64(bytes);
}

// Keys, package and signatures are made once for the suite and only read afterwards. Tests alter
// copies in memory, never the files, so they can run in any order.
class Minisign : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/corvane-minisign-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const std::string program = MINISIGN_PROGRAM;
    for (const char* name : {"a", "b"}) {
      const std::string base = (dir_ / name).string();
      // -W makes a key without a password, which lets the signing commands below run unattended.
      run(program + " -G -W -p " + base + ".pub -s " + base + ".key");
    }
    write_file(dir_ / "package", package());
    const std::string key = (dir_ / "a.key").string();
    const std::string pkg = (dir_ / "package").string();
    // These three signatures cover the same package. The first two use key a and differ in
    // algorithm, -l choosing the legacy one; the third is just as genuine but made with key b.
    run(program + " -S -s " + key + " -m " + pkg + " -x " + pkg + ".prehashed -t 'release 1.2.3'");
    run(program + " -S -l -s " + key + " -m " + pkg + " -x " + pkg + ".legacy");
    run(program + " -S -s " + (dir_ / "b.key").string() + " -m " + pkg + " -x " + pkg + ".other");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Builds the same 1 MiB on each call, so tests can recreate the signed bytes without reading the
  // file. Values wrap at 256: indexes 0, 1 and 2 give 7, 138 and 269 - 256 = 13.
  static std::string package() {
    std::string bytes(1 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(i * 131 + 7);
    return bytes;
  }
  static std::string key_text() { return read_file(dir_ / "a.pub"); }
  static std::string sig_text(const char* kind) {
    return read_file(dir_ / ("package." + std::string(kind)));
  }

  // Static because the suite-level set-up and tear-down have no fixture object to keep it in.
  static inline fs::path dir_;
};

TEST_F(Minisign, BothAlgorithmsVerify) {
  const std::string data = package();
  for (const char* kind : {"prehashed", "legacy"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(verify_message(b64(key_text()), b64(sig_text(kind)), data), "ok");
  }
  auto prehashed = corvane::minisign::parse_signature(sig_text("prehashed"));
  auto legacy = corvane::minisign::parse_signature(sig_text("legacy"));
  ASSERT_TRUE(prehashed.ok() && legacy.ok());
  // The second algorithm byte tells the formats apart: upper case when the package is hashed
  // before signing, lower case for legacy.
  EXPECT_EQ(prehashed->algorithm[1], 'D');
  EXPECT_EQ(legacy->algorithm[1], 'd');
  EXPECT_TRUE(prehashed->trusted_comment.starts_with("release 1.2.3"));
}

// Both pairs join a genuine key to a genuine signature of this very package, so a mismatch of keys
// must be reported as such and not as a failed verification.
TEST_F(Minisign, SignatureByAnotherKeyIsRejected) {
  EXPECT_EQ(verify_message(b64(key_text()), b64(sig_text("other")), package()), kDifferentKey);
  EXPECT_EQ(verify_message(b64(read_file(dir_ / "b.pub")), b64(sig_text("legacy")), package()),
            kDifferentKey);
}

TEST_F(Minisign, TamperingFailsVerification) {
  const std::string key = b64(key_text());
  for (const char* kind : {"prehashed", "legacy"}) {
    SCOPED_TRACE(kind);
    const std::string sig = sig_text(kind);

    std::string data = package();
    data[data.size() / 2] ^= 0x01;
    EXPECT_EQ(verify_message(key, b64(sig), data), kVerificationFailed) << "package byte";
    EXPECT_EQ(verify_message(key, b64(sig), package() + "x"), kVerificationFailed) << "appended";

    // The decoded line holds 2 algorithm bytes, 8 key id bytes and 64 signature bytes. Byte 40
    // lies in the signature; a change in the first ten would give a different error.
    const std::string flipped_signature =
        with_line(sig, 1, edit_line(line_of(sig, 1), [](std::string& b) { b[40] ^= 0x20; }));
    EXPECT_EQ(verify_message(key, b64(flipped_signature), package()), kVerificationFailed);

    // The trusted comment is covered by the global signature on the last line, not by the package
    // signature, so changing one bit of it must fail too.
    std::string comment = line_of(sig, 2);
    comment.back() ^= 0x01;
    EXPECT_EQ(verify_message(key, b64(with_line(sig, 2, comment)), package()), kVerificationFailed)
        << "trusted comment";

    // Here the package signature stays intact, so only the check of the global signature can
    // reject the text.
    const std::string flipped_global =
        with_line(sig, 3, edit_line(line_of(sig, 3), [](std::string& b) { b[5] ^= 0x80; }));
    EXPECT_EQ(verify_message(key, b64(flipped_global), package()), kVerificationFailed);
  }
}

TEST_F(Minisign, UnknownAlgorithmIsRejected) {
  const std::string sig = sig_text("prehashed");
  for (char tag : {'x', 'e', '\0'}) {
    const std::string changed =
        with_line(sig, 1, edit_line(line_of(sig, 1), [tag](std::string& b) { b[1] = tag; }));
    EXPECT_EQ(verify_message(b64(key_text()), b64(changed), package()), kUnexpectedAlgorithm);
  }
  const std::string key = key_text();
  // 'D' is valid in a signature but not in a key: keys carry 'd' whichever algorithm signs with
  // them.
  const std::string changed_key =
      with_line(key, 1, edit_line(line_of(key, 1), [](std::string& b) { b[1] = 'D'; }));
  EXPECT_EQ(verify_message(b64(changed_key), b64(sig), package()), kUnexpectedAlgorithm);
}

TEST_F(Minisign, MalformedBase64ReportsTheDecoder) {
  const std::string key = b64(key_text());
  const std::string sig = b64(sig_text("legacy"));
  EXPECT_EQ(verify_message(key.substr(0, key.size() - 1), sig, package()), "Invalid padding");
  std::string dashed = sig;
  // '-' is code 45 and belongs to the URL-safe alphabet, not the standard one. The offset in the
  // message counts from zero.
  dashed[3] = '-';
  EXPECT_EQ(verify_message(key, dashed, package()), "Invalid symbol 45, offset 3.");
  // The outer Base64 is not trimmed, so even a final newline is an invalid symbol, unlike blank
  // lines inside the decoded text.
  EXPECT_EQ(verify_message(key, sig + "\n", package()),
            "Invalid symbol 10, offset " + std::to_string(sig.size()) + ".");
}

TEST_F(Minisign, DecodedTextThatIsNotUtf8IsQuoted) {
  // This is valid Base64, but the byte 0xff never occurs in UTF-8. The message quotes the encoded
  // argument, since the decoded bytes are not printable text.
  const std::string not_utf8 = b64("untrusted comment: \xff\xfe\n");
  EXPECT_EQ(verify_message(b64(key_text()), not_utf8, package()),
            "The signature " + not_utf8 +
                " could not be decoded, please check if it is a valid base64 string.");
  EXPECT_EQ(verify_message(not_utf8, b64(sig_text("legacy")), package()),
            "The public key " + not_utf8 +
                " could not be decoded, please check if it is a valid base64 string.");
}

TEST_F(Minisign, GarbageIsInvalidEncoding) {
  const std::string key = key_text();
  const std::string sig = sig_text("prehashed");
  const std::string good_key = b64(key);
  const std::string good_sig = b64(sig);
  // Each entry breaks one rule of the four-line layout. Cutting 4 characters leaves valid Base64
  // of 71 bytes instead of 74, and "AAAA" decodes to 3 bytes. substr(17) strips "trusted comment:
  // ", so the two entries using it test a wrong prefix and one without its space.
  const std::string bad_signatures[] = {
      "",
      "just one line",
      line_of(sig, 0) + "\n" + line_of(sig, 1) + "\n" + line_of(sig, 2) + "\n",
      with_line(sig, 1, line_of(sig, 1).substr(4)),
      with_line(sig, 1, line_of(sig, 1) + " "),
      with_line(sig, 2, "untrusted comment: " + line_of(sig, 2).substr(17)),
      with_line(sig, 2, "trusted comment:" + line_of(sig, 2).substr(17)),
      with_line(sig, 3, "AAAA"),
      sig + "another line\n",
  };
  for (const auto& text : bad_signatures) {
    SCOPED_TRACE(text);
    EXPECT_EQ(verify_message(good_key, b64(text), package()), kInvalidEncoding);
  }
  // A key needs its comment line, then a line of 42 bytes; 40 characters decode to only 30. The
  // signature stays good, so the key alone causes the error.
  const std::string bad_keys[] = {
      "",
      line_of(key, 1) + "\n",
      with_line(key, 1, line_of(key, 1).substr(0, 40)),
      key + "RWQ\n",
  };
  for (const auto& text : bad_keys) {
    SCOPED_TRACE(text);
    EXPECT_EQ(verify_message(b64(text), good_sig, package()), kInvalidEncoding);
  }
}

TEST_F(Minisign, LineEndingsAndTrailingBlankLinesAreAccepted) {
  auto crlf = [](const std::string& text) {
    std::string out;
    for (char c : text)
      out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  const std::string key = key_text();
  const std::string sig = sig_text("legacy");
  std::string no_final_newline = sig;
  no_final_newline.pop_back();
  // Extra lines are accepted only when they hold nothing but whitespace; the garbage test rejects
  // the same texts with a non-blank line added.
  for (const auto& [k, s] :
       {std::pair{crlf(key), crlf(sig)}, std::pair{key + "\n \t\n", sig + "\n\n"},
        std::pair{key, no_final_newline}}) {
    EXPECT_EQ(verify_message(b64(k), b64(s), package()), "ok");
  }
}

} // namespace
