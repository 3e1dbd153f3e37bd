// The program's one HTTP client (libcurl inside http_client.cc): one
// request, its answer, a time limit for the whole exchange (or none, with a
// limit on the connection alone), TLS checked against the system's roots
// (OpenSSL's, with SSL_CERT_FILE and SSL_CERT_DIR) and the host name; a
// caller may add a CA or pin the server's key. A TLS failure, a timeout and
// (through http_ok) an answer other than 2xx are distinct errors naming the
// URL. A call may keep its connection for later calls, from any thread,
// that reach the server the same way. WebSocket clients are not here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quelt {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::milliseconds kHttpDefaultTimeout = std::chrono::seconds(30);
// As a request's `timeout`: the answer may take as long as the other side
// needs (an action that waits for the person); `connect_timeout` still
// bounds the connection.
inline constexpr std::chrono::milliseconds kHttpNoTimeLimit = std::chrono::milliseconds::max();

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;  // sent as given; besides, Host, the body's length and "User-Agent: Quelt" unless given
  std::optional<std::string> body;
  std::chrono::milliseconds timeout = kHttpDefaultTimeout;  // connection and answer together
  // Name look-up, TCP, proxy and TLS handshake; unset, `timeout` covers them.
  std::optional<std::chrono::milliseconds> connect_timeout;
  size_t max_body = size_t{16} << 20;  // a longer answer is an error, not a cut one
  // An answer whose body can't be had whole (past max_body, cut short) comes
  // back with its status and `body_error` rather than as an error.
  bool answer_without_body = false;
  long max_redirects = 0;  // followed (http and https only); 0 answers with the redirect itself
  std::string protocols = "http,https";
  // The connection stays open afterwards for a later call that keeps its
  // connection too and reaches the server the same way (TLS checks, CA,
  // pin, proxy, connect_to, resolve); otherwise it closes with the call.
  bool keep_connection = false;
  // Off only to read what a host with a certificate of its own says of
  // itself, never to trust who it is.
  bool verify_tls = true;
  // Trusted besides the system's roots (a PEM file); the host name is still checked.
  std::string ca_file;
  // "sha256//<base64 of the SPKI digest>": any other server key fails.
  std::string pinned_key;
  // HTTPS_PROXY, HTTP_PROXY, ALL_PROXY and NO_PROXY, as every program reads them.
  bool proxy_from_env = true;
  // Every connection goes to this address and port instead (tests, or an
  // address resolved and checked before); TLS still checks the URL's host.
  std::optional<std::pair<std::string, uint16_t>> connect_to;
  // The addresses the URL's host and port stand for, tried in order, in
  // place of the system's resolver (an answer checked before).
  struct Resolve {
    std::string host;
    uint16_t port = 0;
    std::vector<std::string> addresses;
  };
  std::optional<Resolve> resolve;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // of the last answer when redirects were followed
  std::string body;
  std::string remote_ip;  // the address the answer came from
  // Only with `answer_without_body`: why `body` is empty, and whether it
  // was for being past `max_body`.
  std::optional<std::string> body_error;
  bool body_too_large = false;
  std::optional<std::string_view> header(std::string_view name) const;  // case-insensitive, first match
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // The answer whatever its status, or why none came: "TLS failure reaching
  // URL: ...", "no answer from URL within N ms" ("no connection to URL
  // within N ms" when a connect limit ran out), "URL: ..." for the rest.
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

// The libcurl client, shared by the whole program (safe from any thread).
HttpClient& http_client();

// The answer when its status is 2xx, else "URL answered HTTP <status>".
Result<HttpResponse> http_ok(Result<HttpResponse> answer, std::string_view url);

}  // namespace quelt
