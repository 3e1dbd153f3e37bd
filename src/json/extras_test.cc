// The catch-all variant, reading parsed values, the usize and fixed-length
// array member types, the plain-text field readers, loose members of other
// programs' answers, pairs and whole values that are not records.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "json/declare.h"
#include "json/record.h"
#include "json/types.h"

namespace quelt::json {
namespace {

struct Ping {
  bool operator==(const Ping&) const = default;
};
struct Size {
  Usize lines;
  std::optional<ArrayOf<double, 2>> at;
  bool operator==(const Size&) const = default;
};
struct Rest {
  bool operator==(const Rest&) const = default;
};
using Msg = std::variant<Ping, Size, Rest>;
QUELT_JSON_DECLARE(Ping);
QUELT_JSON_DECLARE(Size);
QUELT_JSON_DECLARE(Rest);
QUELT_JSON_DECLARE_FAMILY(Msg);
QUELT_JSON_UNIT(Msg, Ping);
QUELT_JSON_VARIANT(Msg, Size, QUELT_F(lines), QUELT_F(at));
QUELT_JSON_UNIT(Msg, Rest);
QUELT_JSON_FAMILY(Msg, "t", QUELT_V("ping", Ping), QUELT_V("size", Size), QUELT_V_OTHER("rest", Rest));

TEST(Extras, UnknownTagsReadAsTheCatchAll) {
  for (const char* text : {R"({"t":"pong","x":1})", R"({"t":"rest"})", R"(["Ping"])"}) {
    auto r = from_json<Msg>(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.message();
    EXPECT_EQ(*r, Msg(Rest{})) << text;
  }
  EXPECT_EQ(to_json(Msg(Rest{})), R"({"t":"rest"})");
  auto bad = from_json<Msg>(R"({"t":false})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "invalid type: boolean `false`, expected variant identifier at line 1 column 10");
}

TEST(Extras, UnitArrayFormHoldsTheTagAlone) {
  auto ok = from_json<Msg>(R"(["ping"])");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, Msg(Ping{}));
  EXPECT_TRUE(from_json<Msg>(R"({"t":"ping","x":[1]})").ok());
  auto extra = from_json<Msg>(R"(["ping",null])");
  ASSERT_FALSE(extra.ok());
  EXPECT_EQ(extra.message(), "invalid length 1, expected 0 elements in sequence");
}

TEST(Extras, ParsedValuesGiveErrorsWithoutPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"null", "invalid type: null, expected internally tagged enum Msg"},
      {"{}", "missing field `t`"},
      {R"({"t":"size","lines":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"t":"size","lines":1.0})", "invalid type: floating point `1.0`, expected usize"},
      {R"({"t":"size","lines":"1"})", "invalid type: string \"1\", expected usize"},
      {R"({"t":"size","lines":1,"at":[1]})", "invalid length 1, expected an array of length 2"},
      {R"({"t":"size","lines":1,"at":[1,2,3]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"t":"size","lines":1,"at":{}})", "invalid type: map, expected an array of length 2"},
  };
  for (const auto& c : cases) {
    auto r = from_any_text<Msg>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.message(), c.error) << c.text;
  }
  auto ok = from_any_text<Msg>(R"({"t":"size","lines":18446744073709551615,"at":[1.5,2]})");
  ASSERT_TRUE(ok.ok()) << ok.message();
  EXPECT_EQ(std::get<Size>(*ok).lines, UINT64_MAX);
  EXPECT_EQ(to_json(*ok), R"({"t":"size","lines":18446744073709551615,"at":[1.5,2.0]})");
}

TEST(Extras, FieldsReadFromPlainText) {
  const RecordDesc& d = json_record(static_cast<const Size*>(nullptr));
  ASSERT_NE(d.fields[0].from_text, nullptr);
  EXPECT_EQ(d.fields[1].from_text, nullptr);  // an array has no text form
  Size s;
  std::string fault;
  EXPECT_TRUE(d.fields[0].from_text("+42", &s, fault));
  EXPECT_EQ(s.lines, 42u);
  for (const char* bad : {"", "-1", " 1", "1 ", "0x1", "18446744073709551616", "+"}) {
    EXPECT_FALSE(d.fields[0].from_text(bad, &s, fault)) << bad;
    EXPECT_EQ(fault, "invalid value: " + describe_string(bad) + ", expected usize");
  }
}

struct Inner {
  Loose<std::string> name;
  bool operator==(const Inner&) const = default;
};
struct Answer {
  Loose<std::string> text;
  Loose<bool> flag;
  Loose<uint8_t> small;
  Loose<int64_t> id;
  Loose<std::vector<Loose<std::string>>> tags;
  Loose<Inner> inner;
  Loose<std::map<std::string, Loose<Inner>>> by_id;
  bool operator==(const Answer&) const = default;
};
QUELT_JSON_DECLARE(Inner);
QUELT_JSON_DECLARE(Answer);
QUELT_JSON_RECORD(Inner, QUELT_F(name));
QUELT_JSON_RECORD(Answer, QUELT_F(text), QUELT_F(flag), QUELT_F(small), QUELT_F(id), QUELT_F(tags), QUELT_F(inner),
                  QUELT_F(by_id));

TEST(Extras, LooseMembersOfAnotherTypeReadAsAbsent) {
  auto fits = from_json<Answer>(
      R"({"text":"a","flag":true,"small":255,"id":-7,"tags":["x",1,"y",null],"inner":{"name":"n","more":[1]},
          "by_id":{"1":{"name":"m"},"2":3},"other":{"deep":[{}]}})");
  ASSERT_TRUE(fits) << fits.message();
  EXPECT_EQ(fits->text, "a");
  EXPECT_EQ(fits->flag, true);
  EXPECT_EQ(fits->small, uint8_t{255});
  EXPECT_EQ(fits->id, int64_t{-7});
  ASSERT_TRUE(fits->tags);
  ASSERT_EQ(fits->tags->size(), 4u);
  EXPECT_EQ((*fits->tags)[0], "x");
  EXPECT_FALSE((*fits->tags)[1]);
  EXPECT_EQ((*fits->tags)[2], "y");
  ASSERT_TRUE(fits->inner);
  EXPECT_EQ(*fits->inner, (Inner{"n"}));
  ASSERT_TRUE(fits->by_id);
  ASSERT_TRUE(fits->by_id->at("1"));
  EXPECT_EQ(*fits->by_id->at("1"), (Inner{"m"}));
  EXPECT_FALSE(fits->by_id->at("2"));

  auto odd = from_json<Answer>(
      R"({"text":5,"flag":"yes","small":256,"id":1.5,"tags":"x","inner":["n"],"by_id":[],"other":1})");
  ASSERT_TRUE(odd) << odd.message();
  EXPECT_EQ(*odd, Answer{});
  auto negative = from_json<Answer>(R"({"small":-1,"id":18446744073709551615})");
  ASSERT_TRUE(negative) << negative.message();
  EXPECT_EQ(*negative, Answer{});
  EXPECT_EQ(to_json(Answer{}),
            R"({"text":null,"flag":null,"small":null,"id":null,"tags":null,"inner":null,"by_id":null})");

  // Broken JSON is still an error, wherever it is.
  for (const char* bad : {R"({"text":)", R"({"other":[1,}})", R"({"tags":["x",]})"}) {
    EXPECT_FALSE(from_json<Answer>(bad)) << bad;
  }
}

TEST(Extras, PairsAndWholeValuesThatAreNotRecords) {
  using Saved = std::map<std::string, std::pair<std::string, uint64_t>>;
  auto read = value_from_json<Saved>(R"({"b":["x",2],"a":["y",1]})");
  ASSERT_TRUE(read) << read.message();
  EXPECT_EQ(*read, (Saved{{"a", {"y", 1}}, {"b", {"x", 2}}}));
  EXPECT_EQ(value_to_json(*read), R"({"a":["y",1],"b":["x",2]})");
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"a":["y"]})", "invalid length 1, expected a tuple of size 2 at line 1 column 10"},
      {R"({"a":["y",1,2]})", "trailing characters at line 1 column 13"},
      {R"({"a":[1,1]})", "invalid type: integer `1`, expected a string at line 1 column 7"},
      {R"({"a":["y",1],"a":["z",2]})", "duplicate field `a` at line 1 column 16"},
      {R"([])", "invalid type: sequence, expected a map at line 1 column 1"},
      {R"({} x)", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = value_from_json<Saved>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.message(), c.error) << c.text;
  }
  auto list = value_from_json<std::vector<Inner>>(R"([{"name":"a"},{"name":7}])");
  ASSERT_TRUE(list) << list.message();
  EXPECT_EQ(*list, (std::vector<Inner>{Inner{"a"}, Inner{}}));
}

TEST(ListWriters, OneElementEachInOrder) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(value_to_json(std::vector<std::array<float, 2>>{}), "[]");
  EXPECT_EQ(value_to_json(std::vector<std::array<float, 2>>{{inf, 1.5f}, {-2.0f, std::nanf("")}}),
            "[[null,1.5],[-2.0,null]]")
      << "a number that isn't finite is null, its neighbour stays a number";
  using Pair = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(value_to_json(std::vector<std::optional<Pair>>{std::nullopt, Pair{1, 4294967295u}}),
            "[null,[1,4294967295]]");
  EXPECT_EQ(value_to_json(std::vector<uint8_t>{0, 255}), "[0,255]");
  EXPECT_EQ(value_to_json(std::vector<std::string>{"b", "a"}), R"(["b","a"])");
}

}  // namespace
}  // namespace quelt::json
