#include "viewer/target.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/ascii.h"
#include "base/ip.h"
#include "base/number.h"
#include "base/text.h"

namespace quelt::viewer {
namespace {

bool ipv4_literal(const std::string& host) { return ip4_parse(host).has_value(); }

}  // namespace

std::optional<std::string> fragment_value(std::string_view fragment, char key) {
  while (!fragment.empty()) {
    size_t amp = fragment.find('&');
    std::string_view piece = fragment.substr(0, amp);
    fragment = amp == std::string_view::npos ? std::string_view{} : fragment.substr(amp + 1);
    if (piece.size() >= 2 && piece[0] == key && piece[1] == '=') return std::string(piece.substr(2));
  }
  return std::nullopt;
}

std::optional<Target> parse_target(std::string_view input) {
  std::string text(text::trim_ascii(input));
  if (text.starts_with("web+quelt://")) {
    text = "https://" + text.substr(12);
  } else if (text.starts_with("web+quelt:")) {
    text = "https://" + text.substr(10);
  }
  std::string_view all = text;
  size_t hash = all.find('#');
  std::string_view main = all.substr(0, hash);
  std::string_view fragment = hash == std::string_view::npos ? std::string_view{} : all.substr(hash + 1);

  size_t scheme_end = main.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? main : main.substr(scheme_end + 3);
  std::string host_part(text::trim_ascii(rest.substr(0, rest.find('/'))));
  if (host_part.empty() || host_part.find(' ') != std::string::npos) return std::nullopt;
  size_t colon = host_part.rfind(':');
  std::string host = colon == std::string::npos ? host_part : host_part.substr(0, colon);

  Target t;
  if (auto r = fragment_value(fragment, 'r')) {
    RendezvousTarget rv;
    rv.service = scheme_end != std::string_view::npos ? std::string(main.substr(0, scheme_end)) + "://" + host_part
                                                      : "https://" + host_part;
    rv.remote_id = *r;
    t.name = "Remote computer";
    t.address = "remote:" + r->substr(0, 12);
    t.rendezvous = std::move(rv);
  } else {
    bool plain_http = main.size() >= 7 && main.starts_with("http://");
    if (colon != std::string::npos) {
      t.address = (plain_http ? "http://" : "https://") + host_part;
    } else if (plain_http) {
      t.address = "http://" + host_part;
    } else {
      t.address = host_part;
    }
    if (ipv4_literal(host) || host.find(':') != std::string::npos) {
      t.name = host;
    } else {
      t.name = host.substr(0, host.find('.'));
    }
  }
  t.token = fragment_value(fragment, 't');
  t.link = fragment_value(fragment, 'l');
  return t;
}

Result<std::optional<IpPort>> pinned_lookup(const std::optional<PinnedResolver>& resolver, std::string_view text) {
  size_t colon = text.rfind(':');
  if (resolver && colon != std::string_view::npos && text.substr(0, colon) == resolver->name) {
    auto port = parse_decimal<uint16_t>(text.substr(colon + 1));
    return std::optional<IpPort>(IpPort{resolver->ip, port.value_or(443)});
  }
  if (auto literal = ip_port_parse(text)) return std::optional<IpPort>(*literal);
  if (colon == std::string_view::npos) return make_error("invalid socket address");
  std::string host(text.substr(0, colon));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string service(text.substr(colon + 1));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc == EAI_NONAME || rc == EAI_NODATA) return std::optional<IpPort>();
  if (rc != 0) return make_error(std::string("failed to lookup address information: ") + ::gai_strerror(rc));
  std::optional<IpPort> out;
  for (addrinfo* a = found; a != nullptr && !out; a = a->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    uint16_t port = 0;
    if (a->ai_family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(a->ai_addr);
      ::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
      port = ntohs(sin->sin_port);
    } else if (a->ai_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
      ::inet_ntop(AF_INET6, &sin6->sin6_addr, buf, sizeof buf);
      port = ntohs(sin6->sin6_port);
    } else {
      continue;
    }
    if (auto ip = ip_parse(buf)) out = IpPort{*ip, port};
  }
  ::freeaddrinfo(found);
  return out;
}

std::string viewer_debug_line(double seconds, std::string_view text) {
  if (!(seconds > 0)) seconds = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9f", seconds);
  std::string number = buf;
  while (number.back() == '0') number.pop_back();
  if (number.back() == '.') number.pop_back();
  return number + "s viewer: " + std::string(text);
}

void viewer_debug_log(std::string_view text) {
  const char* where = std::getenv("QUELT_VIEWER_DEBUG");
  if (where == nullptr || !text::utf8_valid(where)) return;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string line = viewer_debug_line(std::chrono::duration<double>(now).count(), text) + "\n";
  if (std::string_view(where) == "1") {
    std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  if (FILE* f = std::fopen(where, "a")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

}  // namespace quelt::viewer
