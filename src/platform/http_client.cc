#include "platform/http_client.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <cstdlib>
#include <cstring>

#include <memory>
#include <mutex>

#include "base/text.h"
#include "platform/curl_lib.h"

namespace quelt {
namespace {

struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  bool too_large = false;
  bool connected = false;  // the connection stood (new or kept) and the request went out
  bool head_done = false;  // the last answer's head was read whole
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->response.body.size() + n > t->request->max_body) {
    t->too_large = true;
    return 0;  // curl ends the transfer with a write error
  }
  t->response.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  // Each answer of a redirect chain starts again with its status line.
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();
    t->head_done = false;
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    t->head_done = true;
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  t->response.headers.emplace_back(std::string(text::trim(line.substr(0, colon))),
                                   std::string(text::trim(line.substr(colon + 1))));
  return n;
}

int on_connected(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

// The system's roots as OpenSSL finds them (SSL_CERT_FILE and SSL_CERT_DIR
// included, as the program's TLS clients always had them) beside curl's own
// bundle, CURL_CA_BUNDLE's (as the fetches once made with the curl program
// honoured it), and the caller's CA when it names one.
CURLcode add_roots(CURL*, void* ssl_ctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) return CURLE_SSL_CACERT_BADFILE;
  if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle != nullptr && *bundle != '\0') {
    if (SSL_CTX_load_verify_locations(ctx, bundle, nullptr) != 1) return CURLE_SSL_CACERT_BADFILE;
  }
  const auto* file = static_cast<const std::string*>(user);
  if (!file->empty() && SSL_CTX_load_verify_locations(ctx, file->c_str(), nullptr) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED: return true;
    default: return false;
  }
}

// Only called once the library is open: every handle and list comes from it.
const CurlLib& curl() { return **curl_lib(); }

struct CurlFree {
  void operator()(CURL* c) const { curl().curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl().curl_slist_free_all(l); }
};

using Handle = std::unique_ptr<CURL, CurlFree>;

// What decides whether a kept connection may carry a call: the checks and
// the road to the server. A handle only serves calls of one way, so neither
// its connections nor the names CURLOPT_RESOLVE left in its DNS cache ever
// reach a call with other checks.
std::string way_of(const HttpRequest& r) {
  std::string way;
  auto add = [&way](std::string_view part) {
    way += std::to_string(part.size());
    way += ':';
    way += part;
  };
  add(r.protocols);
  add(r.verify_tls ? "verify" : "open");
  add(r.ca_file);
  add(r.pinned_key);
  add(r.proxy_from_env ? "env" : "direct");
  add(r.connect_to ? r.connect_to->first + "/" + std::to_string(r.connect_to->second) : "");
  if (r.resolve) {
    add(r.resolve->host + "/" + std::to_string(r.resolve->port));
    for (const auto& a : r.resolve->addresses) add(a);
  }
  return way;
}

// Idle easy handles with the connections each keeps. libcurl's connection
// cache shared between threads is unsafe in the libcurl this system has, so
// each handle keeps its own and serves one call at a time.
class HandlePool {
 public:
  Handle take(const std::string& way) {
    std::vector<Handle> closing;
    Handle found;
    {
      std::lock_guard lock(mutex_);
      drop_stale(closing);
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if (it->way != way) continue;
        found = std::move(it->handle);
        idle_.erase(std::next(it).base());
        break;
      }
    }
    if (found) return found;
    return Handle(curl().curl_easy_init());
  }

  void give_back(Handle handle, std::string way) {
    curl().curl_easy_reset(handle.get());  // its options pointed into the call; connections and caches stay
    std::vector<Handle> closing;           // closed outside the lock: a TLS close writes
    std::lock_guard lock(mutex_);
    idle_.push_back({std::move(way), std::move(handle), std::chrono::steady_clock::now()});
    while (idle_.size() > kIdle) {
      closing.push_back(std::move(idle_.front().handle));
      idle_.erase(idle_.begin());
    }
    drop_stale(closing);
  }

 private:
  // Enough for the MCP server's calls in flight to stay warm; more are made
  // and closed as needed.
  static constexpr size_t kIdle = 16;
  // Servers close idle connections after about a minute; sockets they closed
  // are not kept open here meanwhile.
  static constexpr auto kIdleLife = std::chrono::seconds(60);

  struct Idle {
    std::string way;
    Handle handle;
    std::chrono::steady_clock::time_point since;
  };

  void drop_stale(std::vector<Handle>& closing) {
    const auto oldest = std::chrono::steady_clock::now() - kIdleLife;
    while (!idle_.empty() && idle_.front().since < oldest) {
      closing.push_back(std::move(idle_.front().handle));
      idle_.erase(idle_.begin());
    }
  }

  std::mutex mutex_;
  std::vector<Idle> idle_;  // oldest first
};

// Curl's error words, with OpenSSL's for a certificate that failed its
// checks (as the program's TLS clients have always named it).
std::string why_of(CURL* c, CURLcode code, const char* error) {
  std::string why = error[0] != '\0' ? std::string(error) : std::string(curl().curl_easy_strerror(code));
  long verify = X509_V_OK;
  if (code == CURLE_PEER_FAILED_VERIFICATION &&
      curl().curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK && verify != X509_V_OK) {
    why = std::string("certificate verify failed (") + X509_verify_cert_error_string(verify) + ")";
  }
  return why;
}

class CurlClient final : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest& request) override {
    if (auto lib = curl_lib(); !lib) {
      return make_error(request.url + ": the HTTP client could not start: " + lib.error().message);
    }
    const std::string way = request.keep_connection ? way_of(request) : std::string();
    // A call that keeps nothing gets a handle of its own, closed with its connection.
    Handle handle = request.keep_connection ? pool_.take(way) : Handle(curl().curl_easy_init());
    if (!handle) return make_error(request.url + ": the HTTP client could not start");
    auto answer = perform(handle.get(), request);
    if (request.keep_connection) pool_.give_back(std::move(handle), way);
    return answer;
  }

 private:
  Result<HttpResponse> perform(CURL* c, const HttpRequest& request) {
    const CurlLib& lib = curl();
    Transfer t;
    t.request = &request;
    char error[CURL_ERROR_SIZE] = {};
    lib.curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    lib.curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    lib.curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    lib.curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    lib.curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
    lib.curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    const bool unlimited = request.timeout == kHttpNoTimeLimit;
    const long ms = unlimited ? 0L : static_cast<long>(request.timeout.count());
    // Without any limit of the caller's, a connection still gets libcurl's usual 300 s.
    const long connect_ms = request.connect_timeout ? static_cast<long>(request.connect_timeout->count())
                            : unlimited             ? 300000L
                                                    : ms;
    lib.curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms);
    lib.curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    lib.curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
    lib.curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
    lib.curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, request.verify_tls ? 1L : 0L);
    lib.curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, request.verify_tls ? 2L : 0L);
    lib.curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_roots);
    lib.curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &request.ca_file);
    if (!request.pinned_key.empty()) lib.curl_easy_setopt(c, CURLOPT_PINNEDPUBLICKEY, request.pinned_key.c_str());
    if (!request.proxy_from_env) lib.curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    std::unique_ptr<curl_slist, CurlFree> connect_to;
    if (request.connect_to) {
      const auto& [address, port] = *request.connect_to;
      const bool v6 = address.find(':') != std::string::npos;
      const std::string entry = "::" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
      connect_to.reset(lib.curl_slist_append(nullptr, entry.c_str()));
      lib.curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
    }

    std::unique_ptr<curl_slist, CurlFree> resolve;
    if (request.resolve) {
      std::string entry = request.resolve->host + ":" + std::to_string(request.resolve->port) + ":";
      for (size_t i = 0; i < request.resolve->addresses.size(); ++i) {
        const std::string& a = request.resolve->addresses[i];
        entry += (i ? "," : "") + (a.find(':') != std::string::npos ? "[" + a + "]" : a);
      }
      resolve.reset(lib.curl_slist_append(nullptr, entry.c_str()));
      lib.curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
    }

    std::unique_ptr<curl_slist, CurlFree> headers;
    auto add_header = [&](const std::string& line) {
      curl_slist* grown = lib.curl_slist_append(headers.get(), line.c_str());
      if (grown != nullptr) {
        (void)headers.release();
        headers.reset(grown);
      }
    };
    // Only what the caller asked for: no "Accept: */*", no 100-continue wait.
    add_header("Accept:");
    add_header("Expect:");
    bool typed = false;
    bool named = false;
    for (const auto& [name, value] : request.headers) {
      typed = typed || text::iequals_ascii(name, "Content-Type");
      named = named || text::iequals_ascii(name, "User-Agent");
      add_header(value.empty() ? name + ";" : name + ": " + value);
    }
    // Some services refuse a request that names no program.
    if (!named) add_header("User-Agent: Quelt");
    // curl would call a body a form.
    if (request.body && !typed) add_header("Content-Type:");
    lib.curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    if (request.method == "HEAD") {
      lib.curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || request.body) {
      lib.curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
      lib.curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      lib.curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    }
    // A stated length past the limit is refused before its body is read.
    lib.curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    lib.curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    lib.curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    lib.curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    lib.curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    lib.curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_connected);
    lib.curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);

    const CURLcode code = lib.curl_easy_perform(c);
    const std::string why = why_of(c, code, error);
    long status = 0;
    lib.curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    char* ip = nullptr;
    if (lib.curl_easy_getinfo(c, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr) t.response.remote_ip = ip;

    const bool too_large = (code == CURLE_WRITE_ERROR && t.too_large) || code == CURLE_FILESIZE_EXCEEDED;
    const std::string too_large_text = "the answer is larger than " + std::to_string(request.max_body) + " bytes";
    if (request.answer_without_body && status != 0 && code != CURLE_OK && !is_tls_failure(code) &&
        (too_large || t.head_done)) {
      t.response.body.clear();
      t.response.body_error = too_large ? too_large_text : why;
      t.response.body_too_large = too_large;
      return std::move(t.response);
    }
    if (too_large) return make_error(request.url + ": " + too_large_text);
    if (code == CURLE_OPERATION_TIMEDOUT) {
      if ((request.connect_timeout || unlimited) && (!t.connected || unlimited)) {
        return make_error("no connection to " + request.url + " within " + std::to_string(connect_ms) + " ms");
      }
      return make_error("no answer from " + request.url + " within " + std::to_string(ms) + " ms");
    }
    if (is_tls_failure(code)) return make_error("TLS failure reaching " + request.url + ": " + why);
    if (code == CURLE_TOO_MANY_REDIRECTS) {
      return make_error(request.url + ": more than " + std::to_string(request.max_redirects) + " redirects");
    }
    if (code == CURLE_COULDNT_CONNECT) {
      // The system's own words ("Connection refused"), as callers have always shown them.
      long os_error = 0;
      if (lib.curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK && os_error != 0) {
        return make_error(request.url + ": " + std::strerror(static_cast<int>(os_error)));
      }
    }
    if (code != CURLE_OK) return make_error(request.url + ": " + why);
    return std::move(t.response);
  }

  HandlePool pool_;
};

}  // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::iequals_ascii(key, name)) return value;
  }
  return std::nullopt;
}

HttpClient& http_client() {
  // Never destroyed: calls on other threads may outlast the program's end.
  static CurlClient* client = new CurlClient;
  return *client;
}

Result<HttpResponse> http_ok(Result<HttpResponse> answer, std::string_view url) {
  if (!answer) return answer;
  if (answer->status < 200 || answer->status > 299) {
    return make_error(std::string(url) + " answered HTTP " + std::to_string(answer->status));
  }
  return answer;
}

}  // namespace quelt
