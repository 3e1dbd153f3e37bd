// The head written straight against the one the HTTP library's serializer
// writes for the same answer.
#include "web/response_head.h"

#include <gtest/gtest.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>

namespace quelt::web {
namespace {

namespace http = boost::beast::http;

std::string serializer_head(const Response& r, unsigned version, bool keep_alive, size_t length) {
  http::response<http::string_body> msg{static_cast<http::status>(r.status), version};
  for (const auto& h : r.headers) msg.insert(h.name, h.value);
  msg.keep_alive(keep_alive);
  msg.content_length(length);
  http::response_serializer<http::string_body> sr{msg};
  sr.split(true);
  std::string out;
  boost::system::error_code ec;
  while (!sr.is_header_done()) {
    sr.next(ec, [&](boost::system::error_code&, const auto& buffers) {
      out += boost::beast::buffers_to_string(buffers);
      sr.consume(boost::asio::buffer_size(buffers));
    });
    if (ec) return "error: " + ec.message();
  }
  return out;
}

TEST(ResponseHead, SameBytesAsTheSerializer) {
  struct Case {
    int status;
    std::vector<Header> headers;
  };
  std::vector<Case> answers = {
      {200, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}},
      {404, {}},
      {405, {{"Allow", "GET,HEAD"}, {"Cache-Control", "no-store"}}},
      {413, {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Refused-For", ""}}},
      // One name's headers go together, where the first one stands.
      {302, {{"Set-Cookie", "a=1"}, {"Location", "/x"}, {"set-cookie", "b=2"}, {"X-Other", "y"}, {"SET-COOKIE", "c"}}},
      {204, {{"x-lower", "v"}, {"X-Upper", "V V"}}},
      {599, {{"Retry-After", "5"}}},  // a status without a known reason
      {100, {}},
      {503, {{"Content-Type", "text/html"}, {"Content-Security-Policy", std::string(300, 'p')}}},
  };
  for (const auto& a : answers) {
    Response r;
    r.status = a.status;
    r.headers = a.headers;
    for (unsigned version : {10u, 11u}) {
      for (bool keep : {false, true}) {
        for (size_t length : {size_t{0}, size_t{313}, size_t{1} << 40}) {
          auto head = response_head(r, version, keep, length);
          ASSERT_TRUE(head) << a.status;
          EXPECT_EQ(*head, serializer_head(r, version, keep, length))
              << a.status << " HTTP/" << version << " keep " << keep << " length " << length;
        }
      }
    }
  }
}

TEST(ResponseHead, FramingHeadersOfItsOwnGoToTheSerializer) {
  for (std::string name : {"Content-Length", "transfer-encoding", "CONNECTION"}) {
    Response r = Response::text(200, "x");
    r.headers.push_back({name, "1"});
    EXPECT_FALSE(response_head(r, 11, true, 1)) << name;
  }
  Response odd = Response::text(200, "x");
  odd.status = 1000;
  EXPECT_FALSE(response_head(odd, 11, true, 1));
  odd.status = 99;
  EXPECT_FALSE(response_head(odd, 11, true, 1));
}

}  // namespace
}  // namespace quelt::web
