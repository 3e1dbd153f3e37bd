#include "platform/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <cstdlib>
#include <cstring>

#include <memory>
#include <mutex>

#include "base/text.h"

namespace quelt {
namespace {

struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  bool too_large = false;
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
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  t->response.headers.emplace_back(std::string(text::trim(line.substr(0, colon))),
                                   std::string(text::trim(line.substr(colon + 1))));
  return n;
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

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

class CurlClient final : public HttpClient {
 public:
  CurlClient() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  Result<HttpResponse> send(const HttpRequest& request) override {
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return make_error(request.url + ": the HTTP client could not start");
    CURL* c = curl.get();
    Transfer t;
    t.request = &request;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    const long ms = static_cast<long>(request.timeout.count());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, request.verify_tls ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, request.verify_tls ? 2L : 0L);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_roots);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &request.ca_file);
    if (!request.pinned_key.empty()) curl_easy_setopt(c, CURLOPT_PINNEDPUBLICKEY, request.pinned_key.c_str());
    if (!request.proxy_from_env) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    std::unique_ptr<curl_slist, CurlFree> connect_to;
    if (request.connect_to) {
      const auto& [address, port] = *request.connect_to;
      const bool v6 = address.find(':') != std::string::npos;
      const std::string entry = "::" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
      connect_to.reset(curl_slist_append(nullptr, entry.c_str()));
      curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
    }

    std::unique_ptr<curl_slist, CurlFree> resolve;
    if (request.resolve) {
      std::string entry = request.resolve->host + ":" + std::to_string(request.resolve->port) + ":";
      for (size_t i = 0; i < request.resolve->addresses.size(); ++i) {
        const std::string& a = request.resolve->addresses[i];
        entry += (i ? "," : "") + (a.find(':') != std::string::npos ? "[" + a + "]" : a);
      }
      resolve.reset(curl_slist_append(nullptr, entry.c_str()));
      curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
    }

    std::unique_ptr<curl_slist, CurlFree> headers;
    auto add_header = [&](const std::string& line) {
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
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
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    if (request.method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || request.body) {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);

    const CURLcode code = curl_easy_perform(c);
    const std::string why = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
    if (code == CURLE_WRITE_ERROR && t.too_large) {
      return make_error(request.url + ": the answer is larger than " + std::to_string(request.max_body) + " bytes");
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
      return make_error("no answer from " + request.url + " within " + std::to_string(ms) + " ms");
    }
    if (is_tls_failure(code)) return make_error("TLS failure reaching " + request.url + ": " + why);
    if (code == CURLE_TOO_MANY_REDIRECTS) {
      return make_error(request.url + ": more than " + std::to_string(request.max_redirects) + " redirects");
    }
    if (code == CURLE_COULDNT_CONNECT) {
      // The system's own words ("Connection refused"), as callers have always shown them.
      long os_error = 0;
      if (curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK && os_error != 0) {
        return make_error(request.url + ": " + std::strerror(static_cast<int>(os_error)));
      }
    }
    if (code != CURLE_OK) return make_error(request.url + ": " + why);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    char* ip = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr) t.response.remote_ip = ip;
    return std::move(t.response);
  }
};

}  // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::iequals_ascii(key, name)) return value;
  }
  return std::nullopt;
}

HttpClient& http_client() {
  static CurlClient client;
  return client;
}

Result<HttpResponse> http_ok(Result<HttpResponse> answer, std::string_view url) {
  if (!answer) return answer;
  if (answer->status < 200 || answer->status > 299) {
    return make_error(std::string(url) + " answered HTTP " + std::to_string(answer->status));
  }
  return answer;
}

}  // namespace quelt
