// The manifest's shortcuts to the owner's other computers.
#include "web/machines_route.h"

#include <gtest/gtest.h>

namespace quelt::web {
namespace {

using tailscale::Json;

Json machine(const std::string& name, bool quelt, bool self, Json wt_port) {
  return Json{{"name", name},   {"dns", name + ".tn.ts.net"}, {"os", "linux"},        {"online", true}, {"self", self},
              {"quelt", quelt}, {"wt_port", wt_port},         {"macs", Json::array()}};
}

std::string urls(const std::string& body) {
  std::string out;
  auto shortcuts = Json::parse(body)["shortcuts"];
  if (!shortcuts.is_array()) return shortcuts.dump();
  for (const auto& s : shortcuts) out += s["url"].get<std::string>() + " ";
  return out;
}

TEST(Manifest, ShortcutsToOtherHosts) {
  Json six = Json::array({machine("me", true, true, 4433)});
  for (int i = 1; i <= 6; ++i) six.push_back(machine("pc" + std::to_string(i), true, false, 4433));
  Json mixed = Json::array({machine("me", true, true, 4433), machine("plain", false, false, nullptr),
                            machine("other", true, false, 5000), machine("same", true, false, 4433),
                            machine("noport", true, false, nullptr), Json("not an entry"),
                            Json{{"quelt", true}, {"wt_port", -3}}});
  const std::string manifest = R"({"name":"Quelt","shortcuts":[{"name":"Mine","url":"./x"}],"icons":[]})";
  struct Case {
    const char* what;
    std::string manifest;
    std::optional<Json> machines;
    std::string want;
  } cases[] = {
      {"six hosts give four, in order, after the file's own", manifest, Json{{"machines", six}},
       "./x ./?machine=pc1.tn.ts.net ./?machine=pc2.tn.ts.net ./?machine=pc3.tn.ts.net ./?machine=pc4.tn.ts.net "},
      {"ports other than ours are named; no host, no shortcut", manifest, Json{{"machines", mixed}},
       "./x ./?machine=other.tn.ts.net:5000 ./?machine=same.tn.ts.net ./?machine=noport.tn.ts.net ./?machine= "},
      {"the list didn't come in time", manifest, std::nullopt, "./x "},
      {"a list without machines", manifest, Json{{"machines", "x"}}, "./x "},
      {"no shortcuts in the file: null is added", R"({"name":"Quelt"})", Json{{"machines", six}}, "null"},
      {"shortcuts that aren't a list are left", R"({"shortcuts":{"a":1}})", Json{{"machines", six}}, R"({"a":1})"},
  };
  for (const auto& c : cases) {
    auto parsed = tailscale::json_value_from_text(c.manifest);
    ASSERT_TRUE(parsed) << c.what;
    EXPECT_EQ(urls(manifest_with_shortcuts(*parsed, c.machines, 4433)), c.want) << c.what;
  }
}

TEST(Manifest, TheShortcutsShapeAndTheFilesOrder) {
  Json list{{"machines", Json::array({machine("pc1", true, false, 5000)})}};
  auto parsed = tailscale::json_value_from_text(R"({"z":1,"shortcuts":[],"a":2})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(manifest_with_shortcuts(*parsed, list, 4433),
            R"({"z":1,"shortcuts":[{"name":"pc1","url":"./?machine=pc1.tn.ts.net:5000",)"
            R"("icons":[{"src":"icon-192.png","sizes":"192x192"}]}],"a":2})");
  // Not an object: served as it is.
  EXPECT_EQ(manifest_with_shortcuts(Json::array({1, 2}), list, 4433), "[1,2]");
}

}  // namespace
}  // namespace quelt::web
