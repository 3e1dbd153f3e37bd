#include "web/response_head.h"

#include <boost/beast/http/status.hpp>

#include "base/text.h"

namespace quelt::web {

std::optional<std::string> response_head(const Response& response, unsigned version, bool keep_alive, size_t length) {
  if (response.status < 100 || response.status > 999 || version > 99) return std::nullopt;
  const auto& headers = response.headers;
  for (const auto& h : headers) {
    if (text::iequals_ascii(h.name, "Content-Length") || text::iequals_ascii(h.name, "Transfer-Encoding") ||
        text::iequals_ascii(h.name, "Connection")) {
      return std::nullopt;
    }
  }
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(response.status));
  std::string out;
  size_t size = 13 + reason.size() + 2 + 40;
  for (const auto& h : headers) size += h.name.size() + h.value.size() + 4;
  out.reserve(size);
  out += "HTTP/";
  out += static_cast<char>('0' + version / 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
  out += ' ';
  out += static_cast<char>('0' + response.status / 100);
  out += static_cast<char>('0' + response.status / 10 % 10);
  out += static_cast<char>('0' + response.status % 10);
  out += ' ';
  out.append(reason.data(), reason.size());
  out += "\r\n";
  // A name seen again joins its first header's group, as the serializer's
  // table keeps them.
  for (size_t i = 0; i < headers.size(); ++i) {
    bool seen = false;
    for (size_t j = 0; j < i && !seen; ++j) seen = text::iequals_ascii(headers[j].name, headers[i].name);
    if (seen) continue;
    for (size_t j = i; j < headers.size(); ++j) {
      if (j != i && !text::iequals_ascii(headers[j].name, headers[i].name)) continue;
      out += headers[j].name;
      out += ": ";
      out += headers[j].value;
      out += "\r\n";
    }
  }
  if (version >= 11 && !keep_alive) out += "Connection: close\r\n";
  if (version < 11 && keep_alive) out += "Connection: keep-alive\r\n";
  out += "Content-Length: ";
  out += std::to_string(length);
  out += "\r\n\r\n";
  return out;
}

}  // namespace quelt::web
