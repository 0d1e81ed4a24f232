// The update state record and the update run, driven through the real updater library against a
// local HTTPS release server, with packages signed by the minisign program.
#include "cpp/test_files.hpp"
#include "updates/updates.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base64/base64.hpp"
#include "minisign/minisign.hpp"
#include "release_server.hpp"
#include "updates/record.hpp"

namespace corvane::updates {
namespace {

using corvane::test::read_file;
using corvane::test::write_file;
// Callers compare the result with 0, the exit status of a command that succeeded, so a failing
// minisign call is reported where it happens.
int run(const std::string& command) {
  return corvane::test::run_quiet(command);
}

namespace fs = std::filesystem;
using testing::LengthMode;
using testing::ReleaseServer;
using testing::Route;

// ---- The record ---------------------------------------------------------------------------

TEST(Record, JsonTextInEveryState) {
  // The records below are filled by position, in the order of the JSON keys from version to
  // checkedAt. Optional fields left off the end stay empty and must be written as null, not
  // dropped.
  struct Case {
    const char* name;
    Record record;
    const char* json;
  };
  // Two checkedAt values guard edge cases: 0 is a real time and must not turn into null, and
  // 18446744073709551615, the largest 64-bit value, must keep every digit, which a detour through
  // a double would lose.
  const Case cases[] = {
      {"before startup",
       {},
       R"({"version":"","status":"","latest":null,"progress":null,"error":null,"downloadUrl":null,"checkedAt":null})"},
      {"idle",
       {"0.3.1", "idle"},
       R"({"version":"0.3.1","status":"idle","latest":null,"progress":null,"error":null,"downloadUrl":null,"checkedAt":null})"},
      {"checking again after a download",
       {"0.3.1", "checking", "0.4.0", 100, std::nullopt, std::nullopt, 1766265600123},
       R"({"version":"0.3.1","status":"checking","latest":"0.4.0","progress":100,"error":null,"downloadUrl":null,"checkedAt":1766265600123})"},
      {"up to date",
       {"0.3.1", "up-to-date", "0.3.1", std::nullopt, std::nullopt, std::nullopt, 0},
       R"({"version":"0.3.1","status":"up-to-date","latest":"0.3.1","progress":null,"error":null,"downloadUrl":null,"checkedAt":0})"},
      {"downloading",
       {"0.3.1-rc.1+b7", "downloading", "1.0.0", 42, std::nullopt, std::nullopt,
        18446744073709551615u},
       R"({"version":"0.3.1-rc.1+b7","status":"downloading","latest":"1.0.0","progress":42,"error":null,"downloadUrl":null,"checkedAt":18446744073709551615})"},
      {"error with escapes",
       {"0.3.1", "error", std::nullopt, std::nullopt,
        "`Download request failed with status: 404 Not Found`\n\"x\"\\ \x01 nenhuma atualização "
        "baixada"},
       "{\"version\":\"0.3.1\",\"status\":\"error\",\"latest\":null,\"progress\":null,\"error\":\"`"
       "Download request failed with status: 404 Not Found`\\n\\\"x\\\"\\\\ \\u0001 nenhuma "
       "atualização baixada\",\"downloadUrl\":null,\"checkedAt\":null}"},
      {"bytes that are not UTF-8",
       {"0.3.1", "error", std::nullopt, std::nullopt, "bad \xff byte"},
       "{\"version\":\"0.3.1\",\"status\":\"error\",\"latest\":null,\"progress\":null,\"error\":"
       "\"bad \xef\xbf\xbd byte\",\"downloadUrl\":null,\"checkedAt\":null}"},
  };
  for (const auto& c : cases) {
    // The comparison is of whole texts, so a change in key order, spacing or null handling fails
    // here even when the JSON would mean the same.
    EXPECT_EQ(to_json_text(c.record), c.json) << c.name;
    // The value for native listeners carries the same content, in the same order.
    EXPECT_EQ(to_json(c.record).dump(), c.json) << c.name;
  }
}

// The record's texts are escaped by hand for speed; they must come out as the JSON library
// writes them, invalid UTF-8 replaced the same way.
TEST(Record, TextsAreEscapedLikeTheJsonLibrary) {
  // The control character entry passes its length because it starts with a NUL, which would
  // otherwise end the text at once. The entries from the overlong one on are invalid UTF-8: an
  // encoded surrogate, sequences cut short, a code point above U+10FFFF and a byte that can start
  // nothing.
  const std::string texts[] = {"",
                               "plain",
                               "aspas \" e barra \\ e /",
                               "\b\f\n\r\t",
                               std::string("\0\x01\x1f\x7f", 4),
                               "ação ✓ 😀",
                               "\xc0\xaf overlong",
                               "\xed\xa0\x80 surrogate",
                               "cut \xe2\x82",
                               "\xf4\x90\x80\x80",
                               "\xff",
                               "tail \xf0\x9f\x98"};
  for (const auto& t : texts) {
    // The same text goes into version and error, so escaping is checked both at the start of the
    // output and in the middle of it.
    Record r{t, "error"};
    r.error = t;
    const std::string expected =
        nlohmann::json(t).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string json = to_json_text(r);
    // The 11 skips {"version": which is one brace, nine characters of quoted key and one colon.
    // The expected text includes its own quotes, since the library dumps a string with them.
    EXPECT_EQ(json.substr(11, expected.size()), expected) << json;
    EXPECT_NE(json.find(",\"error\":" + expected + ","), std::string::npos) << json;
    // Parsing yields the replaced characters, so the value from to_json must already hold U+FFFD
    // in place of invalid bytes. The ordered type makes the order of the keys count as well.
    EXPECT_EQ(to_json(r), nlohmann::ordered_json::parse(json)) << json;
  }
}

// Times before the epoch give 0 instead of wrapping to a huge unsigned number, and fractions of a
// millisecond are cut off: 999,999 ns gives 0 and 1,999,999,999 ns gives 1999, not 2000.
TEST(Record, CheckedAtMilliseconds) {
  using namespace std::chrono;
  using tp = system_clock::time_point;
  struct Case {
    tp time;
    std::uint64_t millis;
  };
  const Case cases[] = {
      {tp(nanoseconds(-1)), 0},
      {tp(seconds(-86400 * 365)), 0},
      {tp(), 0},
      {tp(nanoseconds(999'999)), 0},
      {tp(nanoseconds(1'999'999'999)), 1999},
      {tp(seconds(1766265600) + nanoseconds(123'456'789)), 1766265600123},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(epoch_millis(c.time), c.millis) << c.time.time_since_epoch().count();
  }
}

// The result is rounded down, so 2 of 3 gives 66. The rows near UINT64_MAX fail if the product
// with 100 is taken in 64 bits, where it overflows. Half of the maximum must give 49, while a
// double would round the quotient up to 50.
TEST(Record, Percentage) {
  struct Case {
    std::uint64_t received, total;
    std::uint32_t percent;
  };
  const Case cases[] = {
      {0, 100, 0},
      {1, 3, 33},
      {2, 3, 66},
      {3, 3, 100},
      {50, 100, 50},
      {150, 100, 100}, // a body longer than announced stops at 100
      {0, 0, 0},
      {1, 0, 100}, // an announced 0 divides by 1
      {UINT64_MAX, UINT64_MAX, 100},
      {UINT64_MAX / 2, UINT64_MAX, 49},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percentage(c.received, c.total), c.percent) << c.received << "/" << c.total;
  }
}

// A notification carries the record twice, as ready text in argument and as a JSON value in
// payload. Both must serialise to the same bytes, whichever one a listener gets.
TEST(Record, NotificationCallsTheHookWithTheRecord) {
  auto note = notification(Record{"0.3.1", "idle"});
  EXPECT_EQ(note.hook, "__corvaneUpdateState");
  const char* text =
      R"({"version":"0.3.1","status":"idle","latest":null,"progress":null,"error":null,"downloadUrl":null,"checkedAt":null})";
  EXPECT_EQ(note.argument, text);
  EXPECT_EQ(note.payload.dump(), text);
}

// ---- The update run ---------------------------------------------------------------------------

class UpdateRun : public ::testing::Test {
protected:
  // Each test gets its own directory, key pair and server. A failed ASSERT here makes GoogleTest
  // skip the test body but still run TearDown, which therefore has to cope with a server that was
  // never started.
  void SetUp() override {
    // mkdtemp writes the unique name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/corvane-updates-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::create_directories(dir / "www");
    // The -W option leaves the secret key without a password, so that signing in publish never
    // stops to ask for one.
    ASSERT_EQ(run("minisign -G -W -p " + (dir / "key.pub").string() + " -s " +
                  (dir / "key.sec").string()),
              0);
    auto started = ReleaseServer::start({dir / "www"});
    ASSERT_TRUE(started.ok()) << started.error().message;
    server = std::move(started).value();
    // These variables take the place of the system's certificate locations, so the local server's
    // certificate is accepted. They outlast the test in this process, and the next SetUp points
    // them at its own server's file.
    setenv("SSL_CERT_FILE", server->ca_file().c_str(), 1);
    setenv("SSL_CERT_DIR", "/nonexistent", 1);

    program = dir / "Corvane.AppImage";
    // The install test relies on both the content and the 0755 mode: the first must be replaced
    // and the second kept.
    write_file(program, "old program");
    chmod(program.c_str(), 0755);
    // The endpoint contains the server's address, so the settings can only be filled in once the
    // server has started.
    settings.config = {{server->url("/latest.json")}, base64::encode(read_file(dir / "key.pub"))};
    settings.program_file = program;
    // Together these three parts form linux-x86_64-appimage, the platform key that publish writes
    // into the manifest. Change one and the other must follow.
    settings.target = {"linux", "x86_64", "appimage"};
    // Puts the record in the state a run starts from. The version has to agree with
    // running_version in run_once, and each lock lasts only for its statement.
    updates.record.lock()->version = "0.3.1";
    updates.record.lock()->status = "idle";
  }
  void TearDown() override {
    // The server goes first because it serves files from the directory removed below. The
    // error_code form of remove_all keeps a failed cleanup from throwing.
    server.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Publishes `bytes` as the package of `version` and returns the manifest.
  void publish(const std::string& version, std::string_view bytes) {
    // The package is written before it is signed, so the signature covers exactly these bytes.
    // Tests that overwrite the file later, without calling publish again, get a signature that no
    // longer matches.
    write_file(dir / "www" / "pkg.AppImage", bytes);
    const fs::path sig = dir / "pkg.minisig";
    ASSERT_EQ(run("minisign -S -s " + (dir / "key.sec").string() + " -m " +
                  (dir / "www" / "pkg.AppImage").string() + " -x " + sig.string()),
              0);
    // The version is published with a leading v, yet the records show 0.4.0, so these runs also
    // cover its removal. The signature file stays outside www because its content travels inside
    // the manifest.
    nlohmann::json manifest = {{"version", "v" + version},
                               {"platforms",
                                {{"linux-x86_64-appimage",
                                  {{"url", server->url("/pkg.AppImage")},
                                   {"signature", base64::encode(read_file(sig))}}}}}};
    // The manifest is handed over through this file, not as a return value: ASSERT_EQ above needs
    // a function that returns void.
    write_file(dir / "www" / "latest.json", manifest.dump());
  }

  // Every call works on the fixture's updates, so the record and the pending package of one run
  // are the starting point of the next. The clock is fixed at 1766265600 seconds, which the
  // records show as 1766265600000 milliseconds.
  Record run_once() {
    RunEnvironment env{
        .updates = updates,
        .settings = settings,
        .running_version = "0.3.1",
        .notify =
            [this](const Record& r) {
              // The lock covers notifications during a run. The tests read seen without it, which
              // is sound only after run_update has returned.
              std::lock_guard<std::mutex> g(seen_m);
              seen.push_back(r);
            },
        .on_stored = [this] { ++stored; },
        .now =
            [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1766265600)); },
    };
    return run_update(env);
  }

  // Repeats in a row are merged, so a download that notifies many times counts as one
  // "downloading". A status that comes back after another one is listed again.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& r : seen) {
      if (out.empty() || out.back() != r.status)
        out.push_back(r.status);
    }
    return out;
  }

  fs::path dir, program;
  // Held by pointer so that SetUp can start it late and TearDown can stop it before the directory
  // goes.
  std::unique_ptr<ReleaseServer> server;
  shell::UpdaterSettings settings;
  Updates updates;
  std::mutex seen_m;
  std::vector<Record> seen;
  // Counts the on_stored calls over the whole test; clearing seen between runs does not reset it.
  int stored = 0;
};

TEST_F(UpdateRun, DownloadsANewerReleaseWithProgressPerPiece) {
  // Larger than the server's 256 KiB pieces, so the download arrives in several.
  std::string package(3 * 1024 * 1024 + 17, 'p');
  publish("0.4.0", package);
  Record last = run_once();

  EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "downloading", "downloaded"}));
  // The record returned by the run must be the one notified last, so callers and listeners end
  // with the same state.
  EXPECT_EQ(last, seen.back());
  EXPECT_EQ(
      to_json_text(last),
      R"({"version":"0.3.1","status":"downloaded","latest":"0.4.0","progress":100,"error":null,"downloadUrl":null,"checkedAt":1766265600000})");
  // "downloading" first with 0, then one notification per piece, never going back.
  std::vector<std::uint32_t> progress;
  for (const auto& r : seen) {
    if (r.status == kDownloading)
      progress.push_back(*r.progress);
  }
  // The package is twelve pieces of 256 KiB plus 17 bytes. Only four notifications are required,
  // the leading 0 and three more, because the network may join or split pieces.
  ASSERT_GE(progress.size(), 4u);
  EXPECT_EQ(progress.front(), 0u);
  EXPECT_EQ(progress.back(), 100u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(stored, 1);
  // This lock is held to the end of the test, so it is taken only after the last run, which needs
  // the same lock to store a package.
  auto pending = updates.pending.lock();
  ASSERT_TRUE(pending->has_value());
  EXPECT_EQ((*pending)->bytes, package);
  EXPECT_EQ((*pending)->release.version.to_string(), "0.4.0");
}

TEST_F(UpdateRun, ProgressWithoutOrWithAZeroAnnouncedLength) {
  struct Case {
    LengthMode mode;
    std::vector<std::uint32_t> downloading; // the progress of every "downloading" notification
  };
  std::string package(600 * 1024, 'q'); // three pieces of the server
  const Case cases[] = {
      {LengthMode::Omit, {0}},                // nothing is notified per piece
      {LengthMode::Zero, {0, 100, 100, 100}}, // divisor 1: 100 from the first piece on
  };
  publish("0.4.0", package);
  for (const auto& c : cases) {
    // Omit sends no length at all, so there is nothing to divide by and only the opening 0 is
    // notified. Zero announces a length of 0, and the first piece is already far over 100 percent
    // and is capped.
    server->set_length_mode(c.mode);
    seen.clear();
    Record last = run_once();
    EXPECT_EQ(last.status, kDownloaded) << last.error.value_or("");
    // The finished record says 100 in both modes, even where no progress could be worked out on
    // the way.
    EXPECT_EQ(last.progress, 100u);
    std::vector<std::uint32_t> downloading;
    for (const auto& r : seen) {
      if (r.status == kDownloading)
        downloading.push_back(*r.progress);
    }
    if (c.mode == LengthMode::Omit) {
      EXPECT_EQ(downloading, c.downloading);
    } else {
      // How many pieces arrive is up to the network, so this checks the pattern, a 0 followed by
      // nothing but 100, and not an exact count.
      ASSERT_GE(downloading.size(), 2u);
      EXPECT_EQ(downloading.front(), 0u);
      for (size_t i = 1; i < downloading.size(); ++i)
        EXPECT_EQ(downloading[i], 100u);
    }
  }
}

TEST_F(UpdateRun, NothingNewerIsUpToDate) {
  struct Case {
    int status;
    std::string body;
  };
  publish("0.3.1", "same version");
  // Both answers mean that nothing is newer: 204 has no manifest at all, and 200 offers the
  // running version. With 204 the latest version in the record can only come from the running one.
  const Case cases[] = {{204, ""}, {200, read_file(dir / "www" / "latest.json")}};
  for (const auto& c : cases) {
    Route route;
    route.status = c.status;
    route.body = c.body;
    server->set_route("/latest.json", route);
    seen.clear();
    Record last = run_once();
    EXPECT_EQ(statuses(), (std::vector<std::string>{"checking", "up-to-date"}));
    EXPECT_EQ(
        to_json_text(last),
        R"({"version":"0.3.1","status":"up-to-date","latest":"0.3.1","progress":null,"error":null,"downloadUrl":null,"checkedAt":1766265600000})");
  }
  EXPECT_FALSE(updates.pending.lock()->has_value());
  EXPECT_EQ(stored, 0);
}

TEST_F(UpdateRun, FailuresEndInTheRecord) {
  publish("0.4.0", "a package");
  Route missing;
  missing.status = 500;
  server->set_route("/latest.json", missing);
  Record check_failed = run_once();
  EXPECT_EQ(check_failed.status, kError);
  EXPECT_EQ(check_failed.error, "Could not fetch a valid release JSON from the remote");
  // A check that fails after the updater was prepared still counts as a check and gets its time.
  EXPECT_EQ(check_failed.checked_at, 1766265600000u);

  // The next run clears the error when it starts.
  server->set_route("/latest.json", Route{200, read_file(dir / "www" / "latest.json")});
  seen.clear();
  // Only the package changes; the manifest keeps the signature made for "a package", so the
  // download succeeds and the verification fails.
  write_file(dir / "www" / "pkg.AppImage", "a package, tampered");
  Record bad_signature = run_once();
  EXPECT_EQ(seen.front().status, kChecking);
  EXPECT_EQ(seen.front().error, std::nullopt);
  EXPECT_EQ(bad_signature.status, kError);
  EXPECT_EQ(bad_signature.error, std::string(minisign::kVerificationFailed));
  // The check had succeeded before the package was refused, so the version it found stays in the
  // record next to the error.
  EXPECT_EQ(bad_signature.latest, "0.4.0");
  EXPECT_FALSE(updates.pending.lock()->has_value());

  Route gone;
  gone.status = 404;
  // The manifest still answers, so this run gets past the check and fails at the download.
  server->set_route("/pkg.AppImage", gone);
  Record not_found = run_once();
  EXPECT_EQ(not_found.error, "`Download request failed with status: 404 Not Found`");

  // An updater that cannot be prepared leaves the check time alone.
  settings.config.endpoints.clear();
  Record unprepared = run_once();
  EXPECT_EQ(unprepared.status, kError);
  EXPECT_EQ(unprepared.error, "Updater does not have any endpoints set.");
  EXPECT_EQ(unprepared.checked_at, 1766265600000u);
  EXPECT_EQ(stored, 0);
}

TEST_F(UpdateRun, AFailedDownloadKeepsTheEarlierPendingUpdate) {
  publish("0.4.0", "first package");
  ASSERT_EQ(run_once().status, kDownloaded);
  // Replaced without signing again, so the second run fails at verification, after the first
  // package has been stored.
  write_file(dir / "www" / "pkg.AppImage", "tampered");
  seen.clear();
  Record again = run_once();
  // The second run shows "checking" with the progress and latest of the first.
  EXPECT_EQ(seen.front().status, kChecking);
  EXPECT_EQ(seen.front().progress, 100u);
  EXPECT_EQ(seen.front().latest, "0.4.0");
  EXPECT_EQ(again.status, kError);
  auto pending = updates.pending.lock();
  ASSERT_TRUE(pending->has_value());
  EXPECT_EQ((*pending)->bytes, "first package");
}

TEST_F(UpdateRun, InstallTakesThePendingUpdateOut) {
  EXPECT_EQ(install_pending(updates, settings, "0.3.1").error().message, kNothingDownloaded);

  publish("0.4.0", "new program");
  ASSERT_EQ(run_once().status, kDownloaded);
  ASSERT_TRUE(install_pending(updates, settings, "0.3.1").ok());
  EXPECT_EQ(read_file(program), "new program");
  // The downloaded file brings no mode of its own, so 0755 shows that the installed program stays
  // executable.
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(install_pending(updates, settings, "0.3.1").error().message, kNothingDownloaded);

  // A failed install consumes the pending update too.
  ASSERT_EQ(run_once().status, kDownloaded);
  // The parent directory does not exist, so the new program cannot be put in place.
  settings.program_file = dir / "missing" / "Corvane.AppImage";
  auto failed = install_pending(updates, settings, "0.3.1");
  ASSERT_FALSE(failed.ok());
  // A different message proves that the install found the package and failed later. The next call
  // then reports that nothing is downloaded, because the package was already taken out.
  EXPECT_NE(failed.error().message, kNothingDownloaded);
  EXPECT_EQ(install_pending(updates, settings, "0.3.1").error().message, kNothingDownloaded);
}

// ---- The updater facility's settings ------------------------------------------------------

TEST(UpdaterSettings, ProgramFileAndPackageKind) {
  struct Case {
    const char* name;
    // The first fact is the path of the AppImage, if there is one, and the second is the running
    // executable. The first wins as program file; without it the executable is used.
    shell::ProcessFacts facts;
    const char* marker;
    fs::path program_file;
    const char* kind;
  };
  const fs::path exe = "/tmp/.mount_Corv/usr/bin/corvane-desktop";
  // The build's marker decides the kind; the environment only where the program file is.
  const Case cases[] = {
      {"marked, from its AppImage",
       {"/home/u/Corvane.AppImage", exe},
       "appimage",
       "/home/u/Corvane.AppImage",
       "appimage"},
      {"marked, outside its AppImage", {std::nullopt, exe}, "appimage", exe, "appimage"},
      {"unmarked, from an AppImage", {"/a/C.AppImage", exe}, "unknown", "/a/C.AppImage", "unknown"},
      {"unmarked, plain", {std::nullopt, exe}, "unknown", exe, "unknown"},
  };
  const nlohmann::json config = {{"endpoints", {"https://releases.example/latest.json"}},
                                 {"pubkey", "a2V5"}};
  for (const auto& c : cases) {
    auto target = updater::Target::this_build();
    // The marker is set by hand so that one test binary can stand in for marked and unmarked
    // builds.
    target.bundle_type = c.marker;
    auto s = shell::read_updater_settings(&config, c.facts, target);
    ASSERT_TRUE(s.ok()) << c.name;
    EXPECT_EQ(s->program_file, c.program_file) << c.name;
    EXPECT_EQ(s->target.bundle_type, c.kind) << c.name;
    EXPECT_EQ(s->target.os, "linux") << c.name;
    EXPECT_EQ(s->config.endpoints.size(), 1u) << c.name;
  }
  // This test build carries no marker.
  auto plain = shell::read_updater_settings(&config, {"/a/C.AppImage", exe});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->target.bundle_type, "unknown");

  // An http endpoint is refused while the settings are read, before any request could be sent to
  // it.
  const nlohmann::json insecure = {{"endpoints", {"http://releases.example/latest.json"}},
                                   {"pubkey", "a2V5"}};
  auto refused = shell::read_updater_settings(&insecure, {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "The configured updater endpoint must use a secure protocol like `https`.");
}

} // namespace
} // namespace corvane::updates
