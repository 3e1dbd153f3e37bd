// The framework on records and families declared here for the purpose,
// independent of the system's message families.
#include "json/record.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/declare.h"

namespace quelt::json::test {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};
QUELT_JSON_RECORD(Point, QUELT_F(x), QUELT_F(y));

struct Shape {
  std::string name;
  std::optional<std::string> note;   // null when absent
  std::optional<std::string> label;  // left out when absent
  bool filled = false;               // left out when false
  uint64_t layer = 0;                // left out when zero
  std::vector<Point> points;         // left out when empty
  int32_t z = -1;                    // defaulted
  std::optional<Any> extra;          // carried through
  std::string default_ = "d";        // a key that is a C++ keyword
  bool operator==(const Shape&) const = default;
};
QUELT_JSON_RECORD(Shape, QUELT_F(name), QUELT_F(note), QUELT_F(label, omit), QUELT_F(filled, omit | defaulted),
                  QUELT_F(layer, omit | defaulted), QUELT_F(points, omit | defaulted), QUELT_F(z, defaulted),
                  QUELT_F(extra, omit), QUELT_K("default", default_, defaulted));

struct Open {
  uint16_t cols = 0;
  uint16_t rows = 0;
  bool operator==(const Open&) const = default;
};
struct Close {
  bool operator==(const Close&) const = default;
};
QUELT_JSON_VARIANT(Inner, Open, QUELT_F(cols), QUELT_F(rows));
QUELT_JSON_UNIT(Inner, Close);
using Inner = std::variant<Open, Close>;
QUELT_JSON_FAMILY(Inner, "op", QUELT_V("open", Open), QUELT_V("close", Close));

struct Draw {
  Shape shape;
  bool operator==(const Draw&) const = default;
};
QUELT_JSON_VARIANT(Outer, Draw, QUELT_F(shape));
using Outer = std::variant<Draw, Inner, Point>;
QUELT_JSON_FAMILY(Outer, "t", QUELT_V("draw", Draw), QUELT_V("term", Inner), QUELT_V("point", Point));

TEST(Record, WritesInDeclarationOrderWithPresenceRules) {
  Shape s;
  s.name = "a";
  EXPECT_EQ(to_json(s), R"({"name":"a","note":null,"z":-1,"default":"d"})");
  s.note = "n";
  s.label = "";
  s.filled = true;
  s.layer = 3;
  s.points = {{1, 2.5}};
  s.extra = Any::from_text(R"({"b":1,"a":[2]})").value();
  EXPECT_EQ(to_json(s), R"({"name":"a","note":"n","label":"","filled":true,"layer":3,"points":[{"x":1.0,"y":2.5}],)"
                        R"("z":-1,"extra":{"b":1,"a":[2]},"default":"d"})");
  auto back = from_json<Shape>(to_json(s));
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(*back, s);
}

TEST(Record, ReadingStraightFromTextReportsPositions) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"note":null})", "missing field `name` at line 1 column 13"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"name":"a","z":null})", "invalid type: null, expected i32 at line 1 column 20"},
      {R"({"name":"a","z":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 26"},
      {R"({"name":"a","points":[{"x":1}]})", "missing field `y` at line 1 column 29"},
      {R"({"name":"a","points":[[1]]})", "invalid length 1, expected struct Point with 2 elements at line 1 column 25"},
      {R"({"name":"a","points":[[1,2,3]]})", "trailing characters at line 1 column 28"},
      {R"({"name":"a","points":[5]})", "invalid type: integer `5`, expected struct Point at line 1 column 23"},
      {R"({"name":"a","points":["x"]})", "invalid type: string \"x\", expected struct Point at line 1 column 25"},
      {R"({"name":"a","points":{}})", "invalid type: map, expected a sequence at line 1 column 22"},
      {R"([])", "invalid length 0, expected struct Shape with 9 elements at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto r = from_json<Shape>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.message(), c.error) << c.text;
  }
}

TEST(Record, BodiesNameThePathToTheFailingValue) {
  struct Case {
    const char* text;
    const char* error;
    bool syntax;
  };
  const Case cases[] = {
      {R"({"note":null})", "missing field `name` at line 1 column 13", false},
      {R"({"name":1})", "name: invalid type: integer `1`, expected a string at line 1 column 9", false},
      {R"({"name":"a","points":[{"x":1},{"x":1}]})", "points[0]: missing field `y` at line 1 column 29", false},
      {R"({"name":"a","points":[{"x":1,"y":2},{"x":true}]})",
       "points[1].x: invalid type: boolean `true`, expected f64 at line 1 column 45", false},
      {R"({"name":"a","points":[[1,"2"]]})",
       "points[0][1]: invalid type: string \"2\", expected f64 at line 1 column 28", false},
      {R"({"name":"a","points":[{"x":tru}]})", "points[0].x: expected ident at line 1 column 31", true},
      {R"({"zz":[1,],"name":"a"})", "zz: trailing comma at line 1 column 10", true},
      {R"({"name":"a"} x)", "trailing characters at line 1 column 14", true},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18", false},
  };
  for (const auto& c : cases) {
    bool syntax = !c.syntax;
    auto r = from_json_body<Shape>(c.text, &syntax);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.message(), c.error) << c.text;
    EXPECT_EQ(syntax, c.syntax) << c.text;
  }
  auto ok = from_json_body<Shape>(R"({"name":"a","points":[{"x":1,"y":2}]})");
  ASSERT_TRUE(ok.ok()) << ok.message();
  EXPECT_EQ(ok->points.size(), 1u);
}

TEST(Record, ArrayFormFillsDefaultsAfterTheRequiredFields) {
  auto r = from_json<Shape>(R"(["a", null, "l", true, 2, [], 5, null])");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->label, "l");
  EXPECT_EQ(r->z, 5);
  EXPECT_EQ(r->default_, "d");
  // An optional field without a default must be given in the array form.
  auto no_extra = from_json<Shape>(R"(["a", null, "l"])");
  ASSERT_FALSE(no_extra.ok());
  EXPECT_EQ(no_extra.message(), "invalid length 7, expected struct Shape with 9 elements at line 1 column 16");
  auto short_list = from_json<Shape>(R"(["a"])");
  ASSERT_FALSE(short_list.ok());
  EXPECT_EQ(short_list.message(), "invalid length 1, expected struct Shape with 9 elements at line 1 column 5");
}

struct StoreFile {
  uint32_t version = 0;
};
QUELT_JSON_RECORD_NAMED(StoreFile, Store, QUELT_F(version));

TEST(Record, ErrorsUseTheDeclaredName) {
  auto r = from_json<StoreFile>("7");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "invalid type: integer `7`, expected struct Store at line 1 column 1");
}

struct Tally {
  std::map<std::string, uint32_t> counts;
  bool operator==(const Tally&) const = default;
};
QUELT_JSON_RECORD(Tally, QUELT_F(counts));

TEST(Record, MapsKeyedByDataAreSortedAndRefuseRepeatedKeys) {
  auto t = from_json<Tally>(R"({"counts":{"b":2,"a":1}})");
  ASSERT_TRUE(t.ok()) << t.message();
  EXPECT_EQ(to_json(*t), R"({"counts":{"a":1,"b":2}})");
  auto twice = from_json<Tally>(R"({"counts":{"a":1,"a":2}})");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.message(), "duplicate field `a` at line 1 column 20");
  auto wrong = from_json<Tally>(R"({"counts":[]})");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.message(), "invalid type: sequence, expected a map at line 1 column 11");
}

TEST(Family, NestedFamilyKeysStandBesideBothTags) {
  Outer o = Inner{Open{80, 24}};
  EXPECT_EQ(to_json(o), R"({"t":"term","op":"open","cols":80,"rows":24})");
  for (const char* text : {R"({"cols":80,"op":"open","rows":24,"t":"term"})", R"(["term","open",80,24])"}) {
    auto back = from_json<Outer>(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.message();
    EXPECT_EQ(*back, o) << text;
  }
  EXPECT_EQ(to_json(Outer{Inner{Close{}}}), R"({"t":"term","op":"close"})");
}

TEST(Family, NestedTagMayNameTheVariantByItsPlace) {
  for (const char* text : {R"({"t":"term","op":0,"cols":80,"rows":24})", R"(["term",0,80,24])"}) {
    auto r = from_json<Outer>(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.message();
    EXPECT_EQ(*r, (Outer{Inner{Open{80, 24}}})) << text;
  }
  auto close = from_json<Outer>(R"({"op":1,"t":"term","extra":[1]})");
  ASSERT_TRUE(close.ok()) << close.message();
  EXPECT_EQ(*close, (Outer{Inner{Close{}}}));
  // The outer tag stays a name.
  auto outer = from_json<Outer>(R"({"t":1,"op":"close"})");
  ASSERT_FALSE(outer.ok());
  EXPECT_EQ(outer.message(), "invalid type: integer `1`, expected variant identifier at line 1 column 6");
}

TEST(Family, NestedFamilyErrorsHaveNoPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"t":"term"})", "missing field `op`"},
      {R"({"t":"term","op":"open","op":"close"})", "duplicate field `op`"},
      {R"({"t":"term","op":"opem"})", "unknown variant `opem`, expected `open` or `close`"},
      {R"({"t":"term","op":2})", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"(["term",2])", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"(["term","close",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"t":"term","op":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"t":"term","op":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"t":"term","op":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"({"t":"term","op":"open","cols":70000,"rows":1})", "invalid value: integer `70000`, expected u16"},
      {R"({"t":"draw","shape":{"name":"a","z":1.5}})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"t":"draw","shape":5})", "invalid type: integer `5`, expected struct Shape"},
      {R"({"t":"drew"})", "unknown variant `drew`, expected one of `draw`, `term`, `point` at line 1 column 11"},
  };
  for (const auto& c : cases) {
    auto r = from_json<Outer>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.message(), c.error) << c.text;
  }
}

TEST(Family, RecordBodyAndRoundTrip) {
  Outer p = Point{1, -2};
  EXPECT_EQ(to_json(p), R"({"t":"point","x":1.0,"y":-2.0})");
  Shape s;
  s.name = "q\"uote";
  s.points = {{0, 0}, {1e20, 1e-9}};
  Outer d = Draw{s};
  auto back = from_json<Outer>(to_json(d));
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(*back, d);
}

}  // namespace quelt::json::test

namespace quelt::json {
namespace {

TEST(Pretty, MatchesTheTwoSpaceFormOfStateFiles) {
  const char* cases[] = {
      R"({})",
      R"([])",
      R"({"a":1})",
      R"({"links":[],"passes":[{"hash":"ab","scope":{"view_only":false,"app":"x"},"n":[1,2]}]})",
      R"({"s":"a\"b,c:{d}[e]\\","t":"\u0001\n","u":null,"v":-1.5,"w":{}})",
      R"([[],[[]],{"":[{}]}])",
      R"("just text")",
      R"(42)",
  };
  for (const char* c : cases) {
    EXPECT_EQ(pretty(c), nlohmann::ordered_json::parse(c).dump(2)) << c;
  }
}

}  // namespace
}  // namespace quelt::json
