#include "form/urlencoded.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "json/declare.h"

namespace quelt::form {
namespace {

struct Probe {
  std::string t;
  std::optional<std::string> to;
  std::optional<uint64_t> id;
  std::optional<uint32_t> frames;
  std::optional<bool> on;
  std::optional<int32_t> delta;
  bool flag = false;
};
QUELT_JSON_DECLARE(Probe);
QUELT_JSON_RECORD(Probe, QUELT_F(t), QUELT_F(to), QUELT_F(id), QUELT_F(frames), QUELT_F(on), QUELT_F(delta),
                  QUELT_F(flag, defaulted));

TEST(FormPairs, FollowTheBrowserRules) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> pairs;
  };
  const Case cases[] = {
      {"", {}},
      {"&&", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a", {{"a", ""}}},
      {"=x", {{"", "x"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"q=a+b%20c", {{"q", "a b c"}}},
      {"%2B=%2b", {{"+", "+"}}},
      {"k=%zz%4", {{"k", "%zz%4"}}},
      {"k=%", {{"k", "%"}}},
      {"k=%C3%A9t%C3%A9", {{"k", "\xC3\xA9t\xC3\xA9"}}},
      // Ill-formed UTF-8: one replacement per maximal subpart.
      {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},
      {"k=%E2%82a",
       {{"k",
         "\xEF\xBF\xBD"
         "a"}}},
      {"k=%ED%A0%80", {{"k", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"k=%F0%9F%98%80", {{"k", "\xF0\x9F\x98\x80"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pairs(c.text), c.pairs) << c.text;
}

// Runs Node's URLSearchParams, a browser-grade implementation of the same
// rules, over each input and gives its pairs.
std::optional<std::vector<std::vector<std::pair<std::string, std::string>>>> node_pairs(
    const std::vector<std::string>& inputs) {
  std::string cmd =
      "node -e 'console.log(JSON.stringify(process.argv.slice(1).map(s => [...new URLSearchParams(s)])))'";
  for (const auto& in : inputs) cmd += " '" + in + "'";  // inputs hold no quote
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (::pclose(p) != 0) return std::nullopt;
  std::vector<std::vector<std::pair<std::string, std::string>>> all;
  for (const auto& list : nlohmann::json::parse(out)) {
    auto& pairs = all.emplace_back();
    for (const auto& pair : list) pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return all;
}

TEST(FormPairs, AgreeWithTheBrowserImplementation) {
  const std::vector<std::string> inputs = {
      "a=1&b=2",
      "a",
      "=x",
      "a=b=c&&c",
      "q=a+b%20c%2B",
      "k=%zz%4&j=%",
      "k=%C3%A9t%C3%A9&%E2%82%AC=1",
      "k=%FF%FE",
      "k=%E2%82a",
      "k=%ED%A0%80",
      "k=%F0%9F%98%80%F0%9F",
      "k=%C0%80&l=%F4%90%80%80",
      "k=%E0%80%AF",
      "k=%0D%0A",
      "a=1&a=2&=&&&b",
  };
  auto expected = node_pairs(inputs);
  ASSERT_TRUE(expected.has_value()) << "node is needed (scripts/install-deps.sh installs it)";
  ASSERT_EQ(expected->size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(parse_pairs(inputs[i]), (*expected)[i]) << inputs[i];
}

TEST(FormMap, KeepsTheLastValueAndNeverFails) {
  auto m = parse_map("grant_type=code&grant_type=refresh_token&x&&=v&%FF=1");
  EXPECT_EQ(m["grant_type"], "refresh_token");
  EXPECT_EQ(m["x"], "");
  EXPECT_EQ(m[""], "v");
  EXPECT_EQ(m["\xEF\xBF\xBD"], "1");
  EXPECT_EQ(m.size(), 4u);
}

TEST(FormRecord, ReadsDeclaredFields) {
  auto r = from_form<Probe>(
      "t=tok%2Ben&to=%2Ffwd%2Fa&id=%2B18446744073709551615&frames=0&on=true"
      "&delta=-5&other=ignored&flag=true");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->t, "tok+en");
  EXPECT_EQ(r->to, "/fwd/a");
  EXPECT_EQ(r->id, UINT64_MAX);
  EXPECT_EQ(r->frames, 0u);
  EXPECT_EQ(r->on, true);
  EXPECT_EQ(r->delta, -5);
  EXPECT_TRUE(r->flag);

  auto bare = from_form<Probe>("t=");
  ASSERT_TRUE(bare.ok()) << bare.message();
  EXPECT_EQ(bare->t, "");
  EXPECT_FALSE(bare->to || bare->id || bare->frames || bare->on || bare->delta);
  EXPECT_FALSE(bare->flag);

  auto empty_string = from_form<Probe>("t=x&to=");
  ASSERT_TRUE(empty_string.ok());
  EXPECT_EQ(empty_string->to, "");
}

TEST(FormRecord, RefusesWithTheKeyNamed) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "missing field `t`"},
      {"to=/fwd/", "missing field `t`"},
      {"t=a&t=b", "duplicate field `t`"},
      {"t=a&id=abc", "id: invalid value: string \"abc\", expected u64"},
      {"t=a&id=", "id: invalid value: string \"\", expected u64"},
      {"t=a&id=-1", "id: invalid value: string \"-1\", expected u64"},
      {"t=a&id=%2B", "id: invalid value: string \"+\", expected u64"},
      {"t=a&id=+1", "id: invalid value: string \" 1\", expected u64"},
      {"t=a&id=%2B%2B1", "id: invalid value: string \"++1\", expected u64"},
      {"t=a&id=%201", "id: invalid value: string \" 1\", expected u64"},
      {"t=a&id=18446744073709551616", "id: invalid value: string \"18446744073709551616\", expected u64"},
      {"t=a&frames=4294967296", "frames: invalid value: string \"4294967296\", expected u32"},
      {"t=a&on=1", "on: invalid value: string \"1\", expected `true` or `false`"},
      {"t=a&on=True", "on: invalid value: string \"True\", expected `true` or `false`"},
      {"t=a&on=", "on: invalid value: string \"\", expected `true` or `false`"},
      {"t=a&delta=--1", "delta: invalid value: string \"--1\", expected i32"},
      {"t=a&delta=2147483648", "delta: invalid value: string \"2147483648\", expected i32"},
  };
  for (const auto& c : cases) {
    auto r = from_form<Probe>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quelt::form
