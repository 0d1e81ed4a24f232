#pragma once
// A local HTTPS release server for tests: serves a directory and programmable routes over TLS
// with a certificate authority made at start, so clients trust it through SSL_CERT_FILE.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace corvane::testing {

// A fresh test CA and a server certificate for "localhost" and 127.0.0.1, written as PEM files.
struct TlsFiles {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};
Result<TlsFiles> make_tls_files(const std::filesystem::path& dir);

// How bodies announce their length.
enum class LengthMode {
  Normal, // Content-Length with the true size
  Omit,   // chunked, no Content-Length
  Zero,   // chunked with a "Content-Length: 0" header beside it
};

struct Route {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<size_t> stall_after; // send this many bytes, then nothing until the server stops
  std::optional<size_t> cut_after;   // send this many bytes, then close the connection
  std::optional<size_t> announced_length; // a Content-Length to claim instead of the true size
};

struct SeenRequest {
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> header(std::string_view name) const;
};

class ReleaseServer {
public:
  struct Options {
    std::filesystem::path root;    // files under it are served by their relative path
    std::filesystem::path tls_dir; // where the PEM files go; empty: a new temporary directory
    LengthMode length = LengthMode::Normal;
    uint16_t port = 0; // 0: any free port
  };

  static Result<std::unique_ptr<ReleaseServer>> start(Options options);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  uint16_t port() const noexcept;
  // https://localhost:PORT followed by `path` (which starts with "/").
  std::string url(std::string_view path) const;
  const std::filesystem::path& ca_file() const noexcept;

  // Routes win over files of the root directory.
  void set_route(const std::string& path, Route route);
  void set_redirect(const std::string& path, const std::string& location, int status = 302);
  void set_length_mode(LengthMode mode);
  std::vector<SeenRequest> requests() const;

  struct State;

private:
  explicit ReleaseServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

} // namespace corvane::testing
