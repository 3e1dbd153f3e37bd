// The catch-all variant, reading parsed values, the usize and fixed-length
// array member types and the plain-text field readers.
#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
}  // namespace quelt::json
