#include "platform/powershell.h"

#include <gtest/gtest.h>

#include <string>

namespace quelt {
namespace {

TEST(PowershellQuote, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", "''"},
      {"O'Brien", "'O''Brien'"},
      {"''", "''''''"},
      {"a\xe2\x80\x98"
       "b",
       "'a\xe2\x80\x98\xe2\x80\x98"
       "b'"},  // U+2018 twice, not an apostrophe
      {"\xe2\x80\x99\xe2\x80\x9a\xe2\x80\x9b",
       "'\xe2\x80\x99\xe2\x80\x99\xe2\x80\x9a\xe2\x80\x9a\xe2\x80\x9b\xe2\x80\x9b'"},
      {"\xe2\x80\x9c\xe2\x80\x97", "'\xe2\x80\x9c\xe2\x80\x97'"},  // U+201C and U+2017 are no quotes
      {"C:\\Program Files\\$env:x `n \"q\"", "'C:\\Program Files\\$env:x `n \"q\"'"},
      {"line\r\nnext", "'line\r\nnext'"},
      {"\xf0\x9f\x98\x80 \xf0\x90\x80\x98", "'\xf0\x9f\x98\x80 \xf0\x90\x80\x98'"},  // outside the BMP: unchanged
      {"end\xe2\x80", "'end\xe2\x80'"},                                              // a cut sequence is copied
  };
  for (const auto& c : cases) EXPECT_EQ(powershell_quote(c.in), c.want) << c.in;
}

TEST(PowershellQuote, GrowsOnlyForDoubledCharacters) {
  const std::string plain(1000, 'x');
  EXPECT_EQ(powershell_quote(plain).size(), plain.size() + 2);
  std::string quotes;
  for (int i = 0; i < 10; ++i) quotes += "'\xe2\x80\x9b";
  EXPECT_EQ(powershell_quote(quotes).size(), quotes.size() * 2 + 2);
}

}  // namespace
}  // namespace quelt
