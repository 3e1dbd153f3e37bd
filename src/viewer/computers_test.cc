#include "viewer/computers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"
#include "viewer/prefs.h"

namespace quelt::viewer {
namespace {

struct Computers : ::testing::Test {
  testing::TempDir dir;
  testing::ScopedEnv env{"QUELT_CONFIG_DIR", (dir.path() / "cfg").string()};

  static Computer make(std::string id, std::string name, std::string url, std::vector<std::string> names = {}) {
    Computer c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.os = "linux";
    c.url = std::move(url);
    c.key = "KEY";
    c.names = std::move(names);
    c.last = 1700000000;
    return c;
  }
  std::string text() {
    std::ifstream in(computers_store_path());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

TEST_F(Computers, RememberMergesAddressesAndNames) {
  remember_computer(make("A", "Desk", "https://desk:8443", {"desk", "desk.lan", "desk", "d1", "d2", "d3"}), "10.0.0.5");
  auto list = computers_store_load();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].addrs, std::vector<std::string>{"10.0.0.5"});
  EXPECT_EQ(list[0].names, (std::vector<std::string>{"desk", "desk.lan", "d1", "d2"}));

  for (const char* ip : {"10.0.0.6", "10.0.0.7", "10.0.0.8", "10.0.0.9"}) {
    Computer again = make("A", "Desk 2", "https://desk:8443", {"new"});
    again.last = 1800000000;
    remember_computer(again, ip);
  }
  list = computers_store_load();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].addrs, (std::vector<std::string>{"10.0.0.9", "10.0.0.8", "10.0.0.7", "10.0.0.6"}));
  EXPECT_EQ(list[0].name, "Desk 2");
  EXPECT_EQ(list[0].last, 1800000000u);
  EXPECT_EQ(list[0].names[0], "new");

  remember_computer(make("A", "Desk", "u"), "10.0.0.7");  // already held: moves to the front
  EXPECT_EQ(computers_store_load()[0].addrs,
            (std::vector<std::string>{"10.0.0.7", "10.0.0.9", "10.0.0.8", "10.0.0.6"}));
  remember_computer(make("A", "Desk", "u"), std::nullopt);  // none given: kept in order
  EXPECT_EQ(computers_store_load()[0].addrs,
            (std::vector<std::string>{"10.0.0.7", "10.0.0.9", "10.0.0.8", "10.0.0.6"}));
}

TEST_F(Computers, MergesKeepFourAtMost) {
  using List = std::vector<std::string>;
  const List four_addrs = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
  const struct {
    List start;
    std::string add;
    List want;
  } addresses[] = {
      {four_addrs, "10.0.0.5", four_addrs},  // a fifth: unchanged
      {four_addrs, "10.0.0.3", four_addrs},  // already there
      {{"10.0.0.1"}, "::ffff:10.0.0.1", {"10.0.0.1", "::ffff:10.0.0.1"}},
      {{}, "2001:DB8::1", {"2001:db8::1"}},
  };
  for (const auto& c : addresses) {
    List l = c.start;
    push_unique_address(l, c.add);
    EXPECT_EQ(l, c.want) << c.add;
  }
  const List four_names = {"desk", "desk.lan", "d1", "d2"};
  const struct {
    List start;
    std::string add;
    List want;
  } names[] = {
      {four_names, "d3", four_names},
      {{"desk"}, "Desk", {"desk", "Desk"}},  // case counts
      {{"desk"}, "desk", {"desk"}},
  };
  for (const auto& c : names) {
    List l = c.start;
    push_unique_name(l, c.add);
    EXPECT_EQ(l, c.want) << c.add;
  }
}

TEST_F(Computers, AddressesCompareAsAddresses) {
  std::vector<std::string> l;
  push_unique_address(l, "::ffff:10.0.0.1");
  push_unique_address(l, "10.0.0.1");  // another family: another entry
  push_unique_address(l, "2001:db8:0:0:0:0:0:1");
  push_unique_address(l, "2001:db8::1");  // the same address
  push_unique_address(l, "not an address");
  EXPECT_EQ(l, (std::vector<std::string>{"::ffff:10.0.0.1", "10.0.0.1", "2001:db8::1"}));
}

TEST_F(Computers, FileFormSortingAndFind) {
  remember_computer(make("b", "zeta", "same"), "10.0.0.1");
  remember_computer(make("a", "Alpha", "same"), "::1");
  EXPECT_EQ(text().rfind(
                "[\n  {\n    \"id\": \"b\",\n    \"name\": \"zeta\",\n    \"os\": \"linux\",\n    \"url\": \"same\",\n"
                "    \"key\": \"KEY\",\n    \"addrs\": [\n      \"10.0.0.1\"\n    ],\n    \"names\": [],\n",
                0),
            0u)
      << text();
  auto found = saved_computer_find("same");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "a");  // "alpha" sorts before "zeta"
  EXPECT_FALSE(saved_computer_find("SAME"));
}

TEST_F(Computers, ForgetClearsCredentialsOnly) {
  remember_computer(make("A", "Desk", "https://desk:8443"), "10.0.0.5");
  viewer_prefs_set_token("https://desk:8443", "tok");
  viewer_prefs_set_flag("https://desk:8443", PrefFlag::kAudio, false);
  std::string before = text();
  forget_saved_computer("nobody");
  EXPECT_EQ(text(), before);
  EXPECT_EQ(load_machine_prefs("https://desk:8443").token, "tok");
  forget_saved_computer("A");
  EXPECT_TRUE(computers_store_load().empty());
  MachinePrefs p = load_machine_prefs("https://desk:8443");
  EXPECT_FALSE(p.token);
  EXPECT_EQ(p.audio, false);
}

TEST_F(Computers, UnusableFilesReadAsEmpty) {
  std::filesystem::create_directories(computers_store_path().parent_path());
  for (const char* bad : {"{}", "[{\"id\":1}]", "[", R"([{"id":"a","name":"n","os":"o","url":"u","key":"k",
       "addrs":["nope"],"names":[],"last":1}])"}) {
    std::ofstream(computers_store_path()) << bad;
    EXPECT_TRUE(computers_store_load().empty()) << bad;
  }
}

std::vector<std::string> ids_of(const std::vector<Computer>& list) {
  std::vector<std::string> out;
  for (const Computer& c : list) out.push_back(c.id);
  return out;
}

std::string object(const std::string& id, const std::string& name, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","url":"https://pc.lan","key":"K","addrs":["10.0.0.5"])" +
         extra + "}";
}

TEST_F(Computers, ReaderTable) {
  EXPECT_TRUE(computers_store_load().empty()) << "no file";
  std::filesystem::create_directories(computers_store_path().parent_path());
  struct Case {
    std::string text;
    std::vector<std::string> ids;  // empty: the file reads as empty
  };
  const std::string full = R"(,"os":"linux","names":["pc.lan"],"last":7)";
  const Case cases[] = {
      {"[]", {}},
      {"[]\n", {}},
      {"[]x", {}},
      {"[" + object("a", "A", full) + "] \t\r\n", {"a"}},
      {"[" + object("a", "A", full) + "]\n]", {}},
      {"[" + object("a", "A") + "]", {"a"}},
      {R"([{"id":"a","name":"A","url":"u","key":"K","addrs":["10.0.0.300"]}])", {}},
      {R"([{"id":"a","name":"A","url":"u","key":"K","addrs":["fe80::1"]}])", {"a"}},
      {R"([{"id":"a","name":"A","url":"u","key":"K"}])", {}},
      {"[" + object("2", "beta") + "," + object("9", "Alpha") + "," + object("1", "alpha") + "]", {"1", "9", "2"}},
      {"[" + object("a", "A", R"(,"colour":"red")") + "]", {"a"}},
      {"[" + object("a", "A", R"(,"colour":"red","colour":[1])") + "]", {"a"}},
      {"[" + object("a", "A", R"(,"id":"b")") + "]", {}},
      {"[" + object("a", "A", R"(,"last":1,"last":2)") + "]", {}},
      {R"([["six","Six","os","https://six","K",["10.0.0.6"]]])", {"six"}},
      {R"([["five","Five","os","https://five","K"]])", {}},
      {"[" + object("b", "ÉCOLE") + "," + object("a", "école") + "]", {"a", "b"}},
      {"[" + object("ab", "x") + "," + object("a", "X") + "," + object("B", "x") + "]", {"B", "a", "ab"}},
      {"[" + object("a", "A") + ",1]", {}},
  };
  for (const Case& c : cases) {
    std::ofstream(computers_store_path(), std::ios::trunc) << c.text;
    EXPECT_EQ(ids_of(computers_store_load()), c.ids) << c.text;
  }
  std::ofstream(computers_store_path(), std::ios::trunc) << "[" << object("a", "A") << "]";
  Computer a = computers_store_load().at(0);
  EXPECT_EQ(a.os, "");
  EXPECT_TRUE(a.names.empty());
  EXPECT_EQ(a.last, 0u);
  std::ofstream(computers_store_path(), std::ios::trunc) << R"([["six","Six","os","https://six","K",["10.0.0.6"]]])";
  Computer six = computers_store_load().at(0);
  EXPECT_EQ(six.url, "https://six");
  EXPECT_EQ(six.addrs, std::vector<std::string>{"10.0.0.6"});
  EXPECT_TRUE(six.names.empty());
}

TEST_F(Computers, ADamagedFileIsKeptAsideBeforeAWrite) {
  std::filesystem::create_directories(computers_store_path().parent_path());
  const std::string damaged = "[" + object("a", "A", R"(,"id":"twice")") + "]";
  std::ofstream(computers_store_path(), std::ios::trunc) << damaged;
  EXPECT_TRUE(computers_store_load().empty());
  remember_computer(make("n", "New", "https://new"), "10.0.0.9");
  EXPECT_EQ(ids_of(computers_store_load()), std::vector<std::string>{"n"});
  std::ifstream aside(computers_store_path().string() + ".bad");
  ASSERT_TRUE(aside) << "the old bytes are kept";
  std::stringstream held;
  held << aside.rdbuf();
  EXPECT_EQ(held.str(), damaged);
}

}  // namespace
}  // namespace quelt::viewer
