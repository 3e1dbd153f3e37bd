// Full lower-casing: SpecialCasing's unconditional mappings and Final_Sigma.
#include "base/text_case.h"

#include <gtest/gtest.h>

namespace quelt::text {
namespace {

TEST(LowerFull, TheStandardsDefaultMapping) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"YES", "yes"},
      {"Hello World", "hello world"},
      {"ΟΔΟΣ", "οδος"},          // the last sigma ends the word: ς
      {"ΟΔΟΣ ΣΑΣ", "οδος σας"},  // each word's own
      {"Σ", "σ"},                // not after a letter: not final
      {"İ", "i\xcc\x87"},        // i and a combining dot above: longer than it was
      {"ÀÉÎ", "àéî"},
      {"ǅ", "ǆ"},
      {"", ""},
      {"abc 123 -_", "abc 123 -_"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_full(c.in), c.out) << c.in;
  EXPECT_EQ(lower_full("\xff"), "\xff");  // not UTF-8: unchanged
}

TEST(TextCase, CapitalizeFirstByTheFullMapping) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},       {"view", "View"}, {"ßig", "SSig"}, {"µ", "Μ"},
      {"ÿes", "Ÿes"}, {"éa", "Éa"},     {"1a", "1a"},    {"\xff", "\xff"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(capitalize_first(in), out) << in;
}

}  // namespace
}  // namespace quelt::text
