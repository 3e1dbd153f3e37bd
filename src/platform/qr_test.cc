#include "platform/qr.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace quelt {
namespace {

bool qrencode_loaded() {
  void* handle = ::dlopen("libqrencode.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);
  return handle != nullptr;
}

// A finder pattern: a dark 7x7 ring, a light ring inside it, a dark 3x3 centre.
bool finder_at(const QrMatrix& m, int top, int left) {
  for (int r = 0; r < 7; ++r) {
    for (int c = 0; c < 7; ++c) {
      const bool ring = r == 0 || r == 6 || c == 0 || c == 6;
      const bool centre = r >= 2 && r <= 4 && c >= 2 && c <= 4;
      if (m.at(top + r, left + c) != (ring || centre)) return false;
    }
  }
  return true;
}

// Every case in one test: the library must still be unloaded when it begins.
TEST(QrCodes, TheLibraryOpensWithTheFirstCodeAndDrawsIt) {
  EXPECT_FALSE(qrencode_loaded()) << "loaded before any code was drawn";

  const auto link = qr_matrix("https://quelt.example/i/4f2a9c1e7b");
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(qrencode_loaded());
  // Version v has 17 + 4v modules a side.
  EXPECT_GE(link->width, 21);
  EXPECT_EQ((link->width - 17) % 4, 0);
  ASSERT_EQ(link->dark.size(), static_cast<size_t>(link->width) * link->width);
  EXPECT_TRUE(finder_at(*link, 0, 0));
  EXPECT_TRUE(finder_at(*link, 0, link->width - 7));
  EXPECT_TRUE(finder_at(*link, link->width - 7, 0));

  // A zero byte goes in as bytes rather than cutting the text short: the
  // code holds more than the part before it.
  const std::string with_zero = std::string("ab") + '\0' + std::string(200, 'x');
  const auto bytes = qr_matrix(with_zero);
  const auto head = qr_matrix("ab");
  ASSERT_TRUE(bytes.has_value());
  ASSERT_TRUE(head.has_value());
  EXPECT_GT(bytes->width, head->width);

  // Past what version 40 at level M holds there is no code.
  EXPECT_FALSE(qr_matrix(std::string(4000, 'x')).has_value());

  const auto svg = link_qr_svg("https://quelt.example/i/4f2a9c1e7b");
  ASSERT_TRUE(svg.has_value());
  EXPECT_NE(svg->find("viewBox=\"0 0 " + std::to_string(link->width + 4)), std::string::npos);
}

}  // namespace
}  // namespace quelt
