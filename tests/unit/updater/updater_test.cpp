// The updater against a real local HTTPS release server, with packages signed by the minisign
// program using keys made for the run.
#include "cpp/test_files.hpp"
#include "updater/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base64/base64.hpp"
#include "common/handle.hpp"
#include "minisign/minisign.hpp"
#include "release_server.hpp"

namespace corvane::updater {
namespace {

using corvane::test::read_file;
using corvane::test::write_file;
// Gives back the command's result as `run_quiet` reports it. The callers compare it with 0, so a
// failed minisign run shows up in the test that needed the key or signature.
int run(const std::string& command) {
  return corvane::test::run_quiet(command);
}

namespace fs = std::filesystem;
using testing::LengthMode;
using testing::ReleaseServer;
using testing::Route;

// For version texts known to be well formed. The parse result is unwrapped without a check, so a
// text that may not parse has to go through `semver::Version::parse` directly.
semver::Version version(std::string_view text) {
  return semver::Version::parse(text).value();
}

// A tar.gz archive holding the given (path, content, mode) entries.
std::string make_tar_gz(const std::vector<std::tuple<std::string, std::string, int>>& entries) {
  using Writer = unique_handle<archive, archive_write_free>;
  using Entry = unique_handle<archive_entry, archive_entry_free>;
  Writer w(archive_write_new());
  archive_write_add_filter_gzip(w.get());
  archive_write_set_format_pax_restricted(w.get());
  // The archive is written straight into this 1 MiB buffer, which never grows, so the compressed
  // result has to fit in it. Larger test packages need a larger buffer.
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  // libarchive keeps the address of `used` and updates it as it writes, so both `buffer` and
  // `used` must stay in place until the archive is closed.
  archive_write_open_memory(w.get(), buffer.data(), buffer.size(), &used);
  for (const auto& [path, content, mode] : entries) {
    Entry e(archive_entry_new());
    archive_entry_set_pathname(e.get(), path.c_str());
    // A tar header carries the size and comes before the data, so the size must be set before
    // `archive_write_header`. Content beyond the announced size would not be stored.
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), static_cast<mode_t>(mode));
    archive_write_header(w.get(), e.get());
    archive_write_data(w.get(), content.data(), content.size());
  }
  // Closing flushes what the gzip filter still holds and writes the end of the archive. `used` is
  // final only after this call, so the string must not be built earlier.
  archive_write_close(w.get());
  return std::string(buffer.data(), used);
}

// Gives each test its own temporary directory, two key pairs and a running HTTPS server. A typical
// test publishes a package, puts its address and signature in a manifest or a `Release`, and
// drives an `Updater` that holds only the first public key.
class UpdaterTest : public ::testing::Test {
protected:
  void SetUp() override {
    // `mkdtemp` replaces the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/corvane-updater-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::create_directories(dir / "www");
    // `-W` makes a key without a password. With a password, minisign would ask for it here and at
    // each signing in `publish`, and the run has nobody to answer.
    ASSERT_EQ(run("minisign -G -W -p " + (dir / "key.pub").string() + " -s " +
                  (dir / "key.sec").string()),
              0);
    // A second pair that the updater is never told about. `publish` can sign with it to make a
    // signature that is well formed but comes from the wrong key.
    ASSERT_EQ(run("minisign -G -W -p " + (dir / "other.pub").string() + " -s " +
                  (dir / "other.sec").string()),
              0);
    // The configured key is the Base64 of the whole public key file, its comment line included,
    // not just the key line. Signatures are wrapped the same way in `publish`.
    pubkey = base64::encode(read_file(dir / "key.pub"));
    auto started = ReleaseServer::start({dir / "www"});
    ASSERT_TRUE(started.ok()) << started.error().message;
    server = std::move(started).value();
    // These variables replace the default trust locations of the TLS library. The file makes the
    // server's own certificate acceptable, and the missing directory keeps the system's
    // certificates out. They are set after the server starts because it supplies the CA file, and
    // they overwrite the values left by an earlier test.
    setenv("SSL_CERT_FILE", server->ca_file().c_str(), 1);
    setenv("SSL_CERT_DIR", "/nonexistent", 1);
  }
  void TearDown() override {
    // The server goes first, since it serves files from the directory removed below. The removal
    // takes an `error_code`, so a leftover file cannot throw out of the teardown.
    server.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Publishes a package under www/ and returns its signature file as Base64.
  std::string publish(const std::string& name, std::string_view bytes, bool legacy = false,
                      const std::string& key = "key") {
    write_file(dir / "www" / name, bytes);
    // The signature lies beside `www`, not in it, so the server does not offer it. The name
    // carries the format and the key, so several signatures of one package can coexist:
    // "app.AppImage.key.minisig", "app.AppImage.legacy.key.minisig" and
    // "app.AppImage.other.minisig".
    fs::path sig = dir / (name + (legacy ? ".legacy" : "") + "." + key + ".minisig");
    // `-l` asks minisign for the legacy format, which signs the file itself; without it the
    // signature covers a hash of the file. The check is an EXPECT because gtest's ASSERT macros
    // work only in functions that return void.
    EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                  (dir / (key + ".sec")).string() + " -m " + (dir / "www" / name).string() +
                  " -x " + sig.string()),
              0);
    return base64::encode(read_file(sig));
  }

  Updater prepare(std::string_view running = "0.3.1",
                  Target target = {"linux", "x86_64", "appimage"}) {
    // The third argument is the program file that `install` replaces. It need not exist at this
    // point: only the end-to-end test creates it, and it must use this same name.
    auto u = Updater::prepare(Config{{server->url("/latest.json")}, pubkey}, version(running),
                              dir / "Corvane.AppImage", std::move(target));
    EXPECT_TRUE(u.ok()) << u.error().message;
    return std::move(u).value();
  }

  // Each call replaces what "/latest.json" answers, so one `Updater` can be checked against many
  // manifests in turn.
  void serve_manifest(int status, std::string body) {
    Route route;
    route.status = status;
    route.body = std::move(body);
    server->set_route("/latest.json", route);
  }

  fs::path dir;
  std::string pubkey;
  // Held by pointer so that `TearDown` can stop the server before the directory goes.
  std::unique_ptr<ReleaseServer> server;
};

TEST(UpdaterConfig, EndpointsMustBeHttpsUrls) {
  struct Case {
    nlohmann::json settings;
    std::string message; // empty: accepted
  };
  // The two refusals of an address differ: "http" and "file" are whole URLs with the wrong scheme,
  // while "/latest.json" has no scheme and already fails as a URL. The last row shows that the key
  // is required even when the endpoint is good.
  const Case cases[] = {
      {{{"endpoints", {"https://releases.example/desktop/latest.json"}}, {"pubkey", "a2V5"}}, ""},
      {{{"endpoints", {"http://releases.example/latest.json"}}, {"pubkey", "a2V5"}},
       std::string(kInsecureEndpoint)},
      {{{"endpoints", {"file:///latest.json"}}, {"pubkey", "a2V5"}},
       std::string(kInsecureEndpoint)},
      {{{"endpoints", {"/latest.json"}}, {"pubkey", "a2V5"}}, "relative URL without a base"},
      {{{"endpoints", {"https://releases.example/latest.json"}}}, "missing field `pubkey`"},
  };
  for (const Case& c : cases) {
    auto config = read_config(c.settings);
    if (c.message.empty()) {
      ASSERT_TRUE(config.ok()) << config.error().message;
      // The expected endpoint is fixed here because just one row is accepted. A second accepted
      // row would need its own expected values in `Case`.
      EXPECT_EQ(config->endpoints,
                std::vector<std::string>{"https://releases.example/desktop/latest.json"});
      EXPECT_EQ(config->pubkey, "a2V5");
    } else {
      ASSERT_FALSE(config.ok()) << c.settings.dump();
      EXPECT_EQ(config.error().message, c.message);
    }
  }

  // These configurations are built directly, without `read_config`, so `prepare` has to refuse an
  // empty endpoint list and a plain http address by itself.
  auto none = Updater::prepare(Config{{}, "a2V5"}, version("0.3.1"), "/tmp/x");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, kNoEndpoints);
  auto insecure = Updater::prepare(Config{{"http://releases.example/latest.json"}, "a2V5"},
                                   version("0.3.1"), "/tmp/x");
  ASSERT_FALSE(insecure.ok());
  EXPECT_EQ(insecure.error().message, kInsecureEndpoint);
}

TEST(UpdaterConfig, TemplateVariablesInPlainAndEncodedForm) {
  // Parsing the endpoint as a URL percent-encodes the braces of the path but not of the query.
  Config config{{"https://releases.example/{{target}}/{{arch}}/{{current_version}}/latest.json"
                 "?kind={{bundle_type}}&v={{current_version}}"},
                "a2V5"};
  // The "+" before the build metadata must come out as "%2B" in both path and query, because a
  // bare "+" in a query is often read as a space. The dots and hyphens stay as they are.
  auto u = Updater::prepare(config, version("1.2.0-rc.1+build.5"), "/tmp/x",
                            Target{"linux", "x86_64", "unknown"});
  ASSERT_TRUE(u.ok()) << u.error().message;
  // The endpoint passes through `read_config` first, so `manifest_url` meets the address in its
  // parsed form, with both spellings of the braces.
  auto address = u->manifest_url(
      read_config(nlohmann::json{{"endpoints", config.endpoints}, {"pubkey", "k"}})->endpoints[0]);
  ASSERT_TRUE(address.ok()) << address.error().message;
  EXPECT_EQ(*address, "https://releases.example/linux/x86_64/1.2.0-rc.1%2Bbuild.5/"
                      "latest.json?kind=unknown&v=1.2.0-rc.1%2Bbuild.5");
  // The order matters: the key with the bundle type comes first and wins when a manifest has both.
  // An unknown bundle type leaves only the general key.
  EXPECT_EQ((Target{"linux", "x86_64", "appimage"}.platform_keys()),
            (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
  EXPECT_EQ((Target{"linux", "x86_64", "unknown"}.platform_keys()),
            std::vector<std::string>{"linux-x86_64"});
}

TEST_F(UpdaterTest, CheckReadsTheManifestTable) {
  // The two entries point to different addresses, so the URL in the result tells which platform
  // key was chosen.
  const std::string entry = R"({"url":"https://localhost/a.AppImage","signature":"c2ln"})";
  const std::string other = R"({"url":"https://localhost/other.AppImage","signature":"b3RoZXI="})";
  const std::string no_platform = "None of the fallback platforms `[\"linux-x86_64-appimage\", "
                                  "\"linux-x86_64\"]` were found in the response "
                                  "`platforms` object";
  // A filled `message` means that the check must fail and the other expectations are not looked
  // at. With `message` and `latest` both empty, the check must succeed and offer nothing.
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string latest;  // offered version; empty: nothing newer
    std::string url;     // of the chosen package
    std::string message; // failure; empty: success
  };
  // Some rows fix an order of steps. The lower version 0.1.0 with only other platforms still
  // fails, so the platform is looked up before versions are compared. A broken Windows entry fails
  // the manifest though the Linux entry is good, so the whole table is validated. By semantic
  // versioning 0.3.1-rc.1 comes before 0.3.1 and is not offered, while 0.4.0-beta.2 is above it
  // and is. All leading "v" letters are dropped: "vv0.3.2+7" becomes "0.3.2+7".
  const Case cases[] = {
      {"204 without a body", 204, "", "", "", ""},
      {"leading v", 200,
       R"({"version":"v1.5.0","url":"https://localhost/a.AppImage","signature":"c2ln"})", "1.5.0",
       "https://localhost/a.AppImage", ""},
      {"several v and build metadata", 200,
       R"({"version":"vv0.3.2+7","url":"https://localhost/a","signature":"c2ln"})", "0.3.2+7",
       "https://localhost/a", ""},
      {"name instead of version", 200,
       R"({"name":"0.4.0","url":"https://localhost/a","signature":"c2ln"})", "0.4.0",
       "https://localhost/a", ""},
      {"equal version", 200,
       R"({"version":"0.3.1","url":"https://localhost/a","signature":"c2ln"})", "", "", ""},
      {"lower version", 200,
       R"({"version":"0.2.9","url":"https://localhost/a","signature":"c2ln"})", "", "", ""},
      {"pre-release of the running version", 200,
       R"({"version":"0.3.1-rc.1","url":"https://localhost/a","signature":"c2ln"})", "", "", ""},
      {"pre-release of a higher version", 200,
       R"({"version":"0.4.0-beta.2","url":"https://localhost/a","signature":"c2ln"})",
       "0.4.0-beta.2", "https://localhost/a", ""},
      {"both platform keys", 200,
       R"({"version":"1.0.0","platforms":{"linux-x86_64":)" + other +
           R"(,"linux-x86_64-appimage":)" + entry + "}}",
       "1.0.0", "https://localhost/a.AppImage", ""},
      {"second platform key", 200,
       R"({"version":"1.0.0","platforms":{"linux-x86_64":)" + other + "}}", "1.0.0",
       "https://localhost/other.AppImage", ""},
      {"only other platforms", 200,
       R"({"version":"1.0.0","platforms":{"windows-x86_64":)" + entry + "}}", "", "", no_platform},
      {"only other platforms, lower version", 200,
       R"({"version":"0.1.0","platforms":{"darwin-aarch64":)" + entry + "}}", "", "", no_platform},
      {"platforms beside a top-level url", 200,
       R"({"version":"1.0.0","url":"https://localhost/flat","signature":"ZmxhdA==","platforms":{"linux-x86_64":)" +
           other + "}}",
       "1.0.0", "https://localhost/other.AppImage", ""},
      {"malformed entry of another platform", 200,
       R"({"version":"1.0.0","platforms":{"linux-x86_64":)" + entry +
           R"(,"windows-x86_64":{"url":"https://x"}}})",
       "", "", "missing field `signature` in the `platforms` entry `windows-x86_64`"},
      {"both version and name", 200,
       R"({"version":"1.0.0","name":"1.0.0","url":"https://localhost/a","signature":"c2ln"})", "",
       "", "duplicate field `version`"},
      {"bad pub_date", 200,
       R"({"version":"1.0.0","pub_date":"2024-13-01T00:00:00Z","url":"https://localhost/a","signature":"c2ln"})",
       "", "", "invalid value for `pub_date`: the month is out of range"},
      {"good pub_date and notes", 200,
       R"({"version":"1.0.0","notes":"Melhorias","pub_date":"2024-05-01T10:00:00.5+02:00","url":"https://localhost/a","signature":"c2ln"})",
       "1.0.0", "https://localhost/a", ""},
      {"missing url", 200, R"({"version":"1.0.0","signature":"c2ln"})", "", "",
       "the `url` field was not set on the updater response"},
      {"missing signature", 200, R"({"version":"1.0.0","url":"https://localhost/a"})", "", "",
       "the `signature` field was not set on the updater response"},
      {"relative url", 200, R"({"version":"1.0.0","url":"/a","signature":"c2ln"})", "", "",
       "invalid value for `url`: relative URL without a base"},
      {"missing version", 200, R"({"url":"https://localhost/a","signature":"c2ln"})", "", "",
       "missing field `version`"},
      {"version of the wrong type", 200,
       R"({"version":1,"url":"https://localhost/a","signature":"c2ln"})", "", "",
       "invalid type: a number for `version`, expected a string"},
      {"version not semantic", 200,
       R"({"version":"1.0","url":"https://localhost/a","signature":"c2ln"})", "", "",
       "unexpected end of input after minor version number"},
      {"404", 404, "<html>Not here</html>", "", "", std::string(kNoValidManifest)},
      {"500", 500, "", "", "", std::string(kNoValidManifest)},
  };
  Updater updater = prepare();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve_manifest(c.status, c.body);
    auto checked = updater.check();
    if (!c.message.empty()) {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().message, c.message);
      continue;
    }
    ASSERT_TRUE(checked.ok()) << checked.error().message;
    if (c.latest.empty()) {
      EXPECT_FALSE(checked->has_value());
      continue;
    }
    ASSERT_TRUE(checked->has_value());
    EXPECT_EQ((*checked)->version.to_string(), c.latest);
    EXPECT_EQ((*checked)->url, c.url);
  }

  serve_manifest(200, "this is not JSON");
  auto not_json = updater.check();
  ASSERT_FALSE(not_json.ok());
  // `rfind` with position 0 tests for a prefix. Only the start is compared, since the rest is the
  // detail of the decoding error.
  EXPECT_EQ(not_json.error().message.rfind("error decoding response body: ", 0), 0u)
      << not_json.error().message;

  // The last recorded request belongs to the check just made, so its headers are those of a
  // manifest request.
  auto seen = server->requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().header("Accept"), "application/json");
  EXPECT_EQ(seen.back().header("User-Agent"),
            std::string("corvane-updater/") + CORVANE_UPDATER_VERSION);
}

// The manifest has an AppImage entry for this very machine, yet it must not be used: with the
// bundle type unknown, only "linux-x86_64" is looked up and the message names that key alone.
TEST_F(UpdaterTest, CheckForAnUnknownBundleTypeTriesOnlyTheSecondKey) {
  serve_manifest(
      200,
      R"({"version":"1.0.0","platforms":{"linux-x86_64-appimage":{"url":"https://x/a","signature":"cw=="}}})");
  auto checked = prepare("0.3.1", Target{"linux", "x86_64", "unknown"}).check();
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message, "None of the fallback platforms `[\"linux-x86_64\"]` were "
                                     "found in the response `platforms` object");
}

TEST_F(UpdaterTest, CheckReportsTransportFailuresAndFollowsHttpsRedirectsOnly) {
  serve_manifest(200, R"({"version":"2.0.0","url":"https://localhost/a","signature":"c2ln"})");
  server->set_redirect("/moved.json", "/latest.json", 301);
  auto moved =
      Updater::prepare(Config{{server->url("/moved.json")}, pubkey}, version("0.3.1"), dir / "x");
  ASSERT_TRUE(moved.ok());
  auto followed = moved->check();
  ASSERT_TRUE(followed.ok()) << followed.error().message;
  ASSERT_TRUE(followed->has_value());

  // The target is the same server and port, but over http. The error must name the refused target
  // and not the address first asked for; only its start is compared because the port changes
  // between runs.
  server->set_redirect("/downgrade.json",
                       "http://localhost:" + std::to_string(server->port()) + "/latest.json", 302);
  auto downgrade = Updater::prepare(Config{{server->url("/downgrade.json")}, pubkey},
                                    version("0.3.1"), dir / "x");
  auto refused = downgrade->check();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message.rfind("error following redirect for url (http://localhost:", 0),
            0u)
      << refused.error().message;

  // Nothing is expected to listen on port 1, so the connection itself fails and there is no HTTP
  // status to report.
  std::string closed = "https://localhost:1/latest.json";
  auto unreachable = Updater::prepare(Config{{closed}, pubkey}, version("0.3.1"), dir / "x");
  auto failed = unreachable->check();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message.rfind("error sending request for url (" + closed + "): ", 0), 0u)
      << failed.error().message;
}

TEST_F(UpdaterTest, PackagesAreDownloadedOverHttpsOnlyAcrossRedirects) {
  const std::string package(64 * 1024, 'p');
  const std::string signature = publish("app.AppImage", package);
  const std::string plain = "http://localhost:" + std::to_string(server->port()) + "/app.AppImage";
  server->set_redirect("/moved.AppImage", "/app.AppImage", 301);
  server->set_redirect("/downgrade.AppImage", plain, 302);
  struct Case {
    std::string url;
    std::string message; // empty: downloaded; else the start of the failure
  };
  const Case cases[] = {
      {server->url("/moved.AppImage"), ""},
      {plain, std::string(kInsecurePackage)},
      {server->url("/downgrade.AppImage"), "error following redirect for url (" + plain + "): "},
  };
  const Updater updater = prepare();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The server keeps its requests across the cases, so each case counts from here.
    const size_t before = server->requests().size();
    bool piece = false;
    // The two empty fields of the `Release` play no part in a download. The progress callback only
    // notes that it ran, since a refused download must not report a single piece; the completion
    // callback may be left empty.
    auto bytes = updater.download(Release{version("1.0.0"), {}, {}, c.url, signature},
                                  [&](size_t, std::optional<uint64_t>) { piece = true; }, {});
    if (c.message.empty()) {
      ASSERT_TRUE(bytes.ok()) << bytes.error().message;
      EXPECT_EQ(*bytes, package);
      continue;
    }
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error().message.substr(0, c.message.size()), c.message);
    EXPECT_FALSE(piece);
    // Nothing is fetched over plain http; a refused redirect costs only the https request.
    EXPECT_EQ(server->requests().size() - before, c.url == plain ? 0u : 1u);
  }
}

TEST_F(UpdaterTest, EndpointsAreTriedInOrder) {
  Route missing;
  missing.status = 404;
  server->set_route("/missing.json", missing);
  Route none;
  none.status = 204;
  server->set_route("/none.json", none);
  serve_manifest(200, R"({"version":"2.0.0","url":"https://localhost/a","signature":"c2ln"})");
  const std::string closed = "https://localhost:1/latest.json";
  struct Case {
    std::vector<std::string> endpoints;
    std::string latest;  // empty: nothing newer
    std::string message; // empty: success
  };
  // A 404 or a failed connection moves on to the next endpoint. A 204 is a valid answer and ends
  // the search, so the 2.0.0 behind it is not offered. When every endpoint fails, a connection
  // error is reported in preference to the 404 that follows it.
  const Case cases[] = {
      {{server->url("/missing.json"), server->url("/latest.json")}, "2.0.0", ""},
      {{closed, server->url("/latest.json")}, "2.0.0", ""},
      {{server->url("/none.json"), server->url("/latest.json")}, "", ""},
      {{server->url("/missing.json"), server->url("/missing.json")},
       "",
       std::string(kNoValidManifest)},
      {{closed, server->url("/missing.json")},
       "",
       "error sending request for url (" + closed + "): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoints[0]);
    auto updater = Updater::prepare(Config{c.endpoints, pubkey}, version("0.3.1"), dir / "x");
    ASSERT_TRUE(updater.ok());
    auto checked = updater->check();
    if (!c.message.empty()) {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().message.substr(0, c.message.size()), c.message);
      continue;
    }
    ASSERT_TRUE(checked.ok()) << checked.error().message;
    EXPECT_EQ(checked->has_value() ? (*checked)->version.to_string() : "", c.latest);
  }
}

TEST_F(UpdaterTest, OverlappingRunsDownloadIndependently) {
  // Update runs of the periodic task and of the page may overlap.
  const std::string package(2 << 20, 'z');
  const std::string signature = publish("app.AppImage", package);
  // All four threads share this one updater and one `Release`, so `download` must keep the state
  // of a run out of the object.
  const Updater updater = prepare();
  const Release release{version("1.0.0"), {}, {}, server->url("/app.AppImage"), signature};
  std::vector<std::thread> runs;
  std::atomic<int> verified{0};
  for (int i = 0; i < 4; ++i) {
    runs.emplace_back([&] {
      auto bytes = updater.download(release, {}, {});
      if (bytes.ok() && *bytes == package)
        ++verified;
    });
  }
  // Joining comes before the count is read and before the locals captured by reference go away.
  // Destroying a thread that is still joinable would end the process.
  for (auto& run : runs)
    run.join();
  EXPECT_EQ(verified.load(), 4);
}

TEST_F(UpdaterTest, DownloadVerifiesMinisignSignatures) {
  std::string package(300000, '\0');
  // Since 7 and 256 share no factor, each stretch of 256 bytes holds every byte value once: 0, 7,
  // 14 and so on, with byte 37 giving 259 % 256 = 3. Zero bytes and bytes outside ASCII are thus
  // covered.
  for (size_t i = 0; i < package.size(); ++i)
    package[i] = static_cast<char>(i * 7 % 256);
  const std::string prehashed = publish("app.AppImage", package);
  const std::string legacy = publish("app.AppImage", package, true);
  const std::string by_other_key = publish("app.AppImage", package, false, "other");
  std::string flipped_package = package;
  // One bit changes and the length stays the same: byte 1234 goes from 8638 % 256 = 190 to 191.
  flipped_package[1234] ^= 1;
  write_file(dir / "www" / "flipped.AppImage", flipped_package);
  std::string signature_text = base64::decode(prehashed).value();
  std::string flipped_comment = signature_text;
  // "timestamp:" has ten characters, so this is the first digit of the time. Flipping its lowest
  // bit gives another digit, "1" becoming "0", so the file stays well formed and only the
  // signature over the trusted comment can expose the change.
  flipped_comment[flipped_comment.find("timestamp:") + 10] ^= 1;
  std::string unknown_algorithm = signature_text;
  {
    // The second line holds the Base64 of "ED" + key id + signature; "EX" is no known tag.
    size_t line = unknown_algorithm.find('\n') + 1;
    std::string raw =
        base64::decode(unknown_algorithm.substr(line, unknown_algorithm.find('\n', line) - line))
            .value();
    raw[1] = 'X';
    // One byte was swapped for another, so the new Base64 is as long as the old and the other
    // lines of the signature file are untouched.
    unknown_algorithm.replace(line, unknown_algorithm.find('\n', line) - line, base64::encode(raw));
  }

  struct Case {
    const char* name;
    std::string file;
    std::string signature;
    std::string message; // empty: verified
  };
  const Case cases[] = {
      {"pre-hashed", "app.AppImage", prehashed, ""},
      {"legacy", "app.AppImage", legacy, ""},
      {"another key", "app.AppImage", by_other_key, std::string(minisign::kDifferentKey)},
      {"flipped package byte", "flipped.AppImage", prehashed,
       std::string(minisign::kVerificationFailed)},
      {"flipped trusted comment", "app.AppImage", base64::encode(flipped_comment),
       std::string(minisign::kVerificationFailed)},
      {"unknown algorithm", "app.AppImage", base64::encode(unknown_algorithm),
       std::string(minisign::kUnexpectedAlgorithm)},
      {"malformed base64", "app.AppImage", "not base64!",
       base64::decode("not base64!").error().message},
      {"missing package", "missing.AppImage", prehashed,
       "`Download request failed with status: 404 Not Found`"},
  };
  Updater updater = prepare();
  // Without an announced length the download must still work, and each progress call must then
  // carry no total.
  for (LengthMode mode : {LengthMode::Normal, LengthMode::Omit}) {
    server->set_length_mode(mode);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == LengthMode::Omit ? ", no length" : ""));
      Release release{version("1.0.0"), {}, {}, server->url("/" + c.file), c.signature};
      uint64_t received = 0;
      bool totals_ok = true;
      int completions = 0;
      auto downloaded = updater.download(
          release,
          [&](size_t length, std::optional<uint64_t> total) {
            // Completion must not be signalled while pieces are still arriving.
            EXPECT_EQ(completions, 0);
            received += length;
            totals_ok = totals_ok && total == (mode == LengthMode::Normal
                                                   ? std::optional<uint64_t>(package.size())
                                                   : std::nullopt);
          },
          [&] { ++completions; });
      if (c.message.empty()) {
        ASSERT_TRUE(downloaded.ok()) << downloaded.error().message;
        // Compared as a bool so that a failure does not print 300000 bytes.
        EXPECT_TRUE(*downloaded == package);
      } else {
        ASSERT_FALSE(downloaded.ok());
        EXPECT_EQ(downloaded.error().message, c.message);
      }
      // This holds for the bad signatures too: the whole package arrives and completion is
      // signalled once before the signature is judged. A caller must therefore take the returned
      // result, not the completion callback, as proof that the package is good.
      if (c.file != "missing.AppImage") {
        EXPECT_EQ(received, package.size());
        EXPECT_TRUE(totals_ok);
        EXPECT_EQ(completions, 1);
      } else {
        EXPECT_EQ(received, 0u); // the error page is not reported as package progress
        EXPECT_EQ(completions, 0);
      }
    }
  }
  auto seen = server->requests();
  EXPECT_EQ(seen.back().header("Accept"), "application/octet-stream");
}

TEST_F(UpdaterTest, CheckDownloadAndInstallEndToEnd) {
  struct Case {
    const char* name;
    bool archive;
  };
  for (const Case& c : {Case{"plain package", false}, Case{"gzip tar package", true}}) {
    SCOPED_TRACE(c.name);
    fs::path program = dir / "Corvane.AppImage";
    write_file(program, "old program");
    // An uncommon mode, so that the check at the end can tell a kept mode from a default one.
    fs::permissions(program, fs::perms(0751));
    // The text differs between the two cases, so the second cannot pass on what the first
    // installed.
    const std::string new_program = std::string("new program ") + c.name;
    // README stands first in the archive, so `install` has to find the program among the entries
    // and cannot simply take the first.
    const std::string package =
        c.archive
            ? make_tar_gz({{"README", "not me", 0644}, {"Corvane.AppImage", new_program, 0755}})
            : new_program;
    // The signature covers the package as served. For the archive case that is the compressed
    // file, not the program inside it.
    const std::string signature = publish("package", package);
    serve_manifest(
        200, nlohmann::json{{"version", "v0.4.0"},
                            {"platforms",
                             {{"linux-x86_64-appimage",
                               {{"url", server->url("/package")}, {"signature", signature}}}}}}
                 .dump());
    Updater updater = prepare();
    auto checked = updater.check();
    ASSERT_TRUE(checked.ok()) << checked.error().message;
    ASSERT_TRUE(checked->has_value());
    // The release found by `check` carries the address and the signature into `download`, and the
    // same release goes to `install` with the verified bytes.
    auto bytes = updater.download(**checked, {}, {});
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    auto installed = updater.install(**checked, *bytes);
    ASSERT_TRUE(installed.ok()) << installed.error().message;
    EXPECT_EQ(read_file(program), new_program);
    // A plain package has no mode of its own, so the replaced program's 0751 is kept; from an
    // archive, the entry's 0755 is taken.
    EXPECT_EQ(fs::status(program).permissions(), fs::perms(c.archive ? 0755 : 0751));
  }
}

} // namespace
} // namespace corvane::updater
