#include "app/remote/displays_menu.h"

#include <gtest/gtest.h>

#include "app/remote/fake_ports_test.h"

namespace quelt::app::remote {
namespace {

namespace server = messages::server;

using json = nlohmann::ordered_json;

messages::DisplayEntry display(uint32_t id, uint64_t w = 1920, uint64_t h = 1080, bool main = false,
                               bool builtin = false) {
  messages::DisplayEntry e;
  e.id = id;
  e.width = w;
  e.height = h;
  e.main = main;
  e.builtin = builtin;
  return e;
}

// Each entry as one line: "---" for a separator, "[x] " or "[ ] " before a
// checkable one, "# " before the heading.
std::vector<std::string> lines(const std::vector<DisplaysEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    if (e.kind == DisplaysEntryKind::separator) {
      out.emplace_back("---");
    } else if (e.kind == DisplaysEntryKind::heading) {
      out.push_back("# " + e.label);
    } else {
      out.push_back((e.checkable ? (e.checked ? "[x] " : "[ ] ") : "") + e.label);
    }
  }
  return out;
}

using Windows = std::vector<messages::WindowEntry>;

messages::WindowEntry window(uint32_t id, std::string app, std::string title) {
  return {.id = id, .app = std::move(app), .title = std::move(title)};
}

Windows windows(size_t n) {
  Windows list;
  for (size_t i = 0; i < n; ++i) list.push_back(window(static_cast<uint32_t>(100 + i), "App", "W" + std::to_string(i)));
  return list;
}

TEST(DisplaysMenu, EntriesByCase) {
  struct Case {
    const char* what;
    std::vector<messages::DisplayEntry> displays;
    std::vector<uint32_t> streamed;
    Windows windows;
    bool previews;
    std::vector<std::string> want;
  };
  const std::vector<messages::DisplayEntry> two = {display(0, 640, 360, true), display(1, 640, 360)};
  const Case cases[] = {
      {"one display, no windows: one entry, no separator",
       {display(7, 1920, 1080, true)},
       {7},
       {},
       true,
       {"[x] Display (main) \u00b7 1920\u00d71080"}},
      {"three without main, the third not built in, numbered by position",
       {display(0, 1280, 800, false, true), display(1), display(2, 2560, 1440)},
       {1},
       {},
       false,
       {"[ ] Built-in 1 \u00b7 1280\u00d7800", "[x] Display 2 \u00b7 1920\u00d71080",
        "[ ] Display 3 \u00b7 2560\u00d71440", "---", "[ ] Previews along the bottom",
        "[ ] All displays, side by side"}},
      {"two both streamed: all checked, no display",
       two,
       {0, 1},
       {},
       true,
       {"[ ] Display (main) \u00b7 640\u00d7360", "[ ] Display 2 \u00b7 640\u00d7360", "---",
        "[x] Previews along the bottom", "[x] All displays, side by side"}},
      {"one of two streamed: that one",
       two,
       {1},
       {},
       true,
       {"[ ] Display (main) \u00b7 640\u00d7360", "[x] Display 2 \u00b7 640\u00d7360", "---",
        "[x] Previews along the bottom", "[ ] All displays, side by side"}},
      {"a window streamed: none checked",
       two,
       {101},
       {window(100, "Notes", "Notes \u2014 todo.txt"), window(101, "Terminal", "Terminal")},
       true,
       {"[ ] Display (main) \u00b7 640\u00d7360", "[ ] Display 2 \u00b7 640\u00d7360", "---", "# Just one window",
        "Notes \u2014 Notes \u2014 todo.txt", "Terminal \u2014 Terminal", "---", "[x] Previews along the bottom",
        "[ ] All displays, side by side"}},
      {"one display with windows, a title or a name empty",
       {display(0, 800, 600, true)},
       {0},
       {window(5, "Notes", ""), window(6, "", "x")},
       true,
       {"[x] Display (main) \u00b7 800\u00d7600", "---", "# Just one window", "Notes \u2014 ", " \u2014 x"}},
      {"no displays listed yet", {}, {}, {}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lines(remote_displays_menu(c.displays, c.streamed, c.windows, c.previews)), c.want);
  }
}

TEST(DisplaysMenu, AtMostTwentyWindowsWithTheirIdsAsGiven) {
  const auto entries = remote_displays_menu({display(0)}, {0}, windows(25), true);
  std::vector<messages::ClientMsg> sent;
  for (const auto& e : entries)
    if (e.kind == DisplaysEntryKind::window) sent.push_back(*e.send);
  ASSERT_EQ(sent.size(), 20u);
  EXPECT_EQ(sent.front(), messages::ClientMsg(messages::client::SelectWindow{100}));
  EXPECT_EQ(sent.back(), messages::ClientMsg(messages::client::SelectWindow{119}));
}

TEST(DisplaysMenu, ChoosingSendsOrFlipsThePreviews) {
  RemoteFixture f;
  f.open(7, {0, 1});
  messages::DisplayEntry a = display(0, 640, 360, true), b = display(1, 640, 360);
  f.shared->host.set_displays({{0, 640, 360}, {1, 640, 360}}, std::vector{a, b});
  f.host_says(server::Windows{{window(100, "Notes", "Notes"), window(101, "Terminal", "Terminal")}, {}});
  f.messages();
  auto pick = [&](std::string_view label) {
    for (const auto& e : remote_displays_menu(*f.view))
      if (e.label.starts_with(label)) return displays_menu_choose(*f.view, e);
    ADD_FAILURE() << "no entry " << label;
  };
  pick("Display 2");
  pick("Terminal");
  pick("All displays");
  EXPECT_EQ(f.messages(),
            (std::vector<json>{json::parse(R"({"t":"selectDisplay","id":1})"),
                               json::parse(R"({"t":"selectWindow","id":101})"), json::parse(R"({"t":"showAll"})")}));

  const int repaints = f.ports.repaints;
  pick("Previews along the bottom");
  EXPECT_FALSE(f.view->previews());
  EXPECT_FALSE(remote_displays_menu(*f.view)[3].checked) << "shown unchecked at the next opening";
  pick("Previews along the bottom");
  EXPECT_TRUE(f.view->previews()) << "twice leaves it as it was";
  EXPECT_GE(f.ports.repaints, repaints + 2) << "redrawn each time";
  EXPECT_TRUE(f.messages().empty()) << "nothing sent for the previews";
}

TEST(DisplaysMenu, AnEntryFromBeforeTheSessionEndedQueuesNothing) {
  RemoteFixture f;
  f.open(7, {0, 1});
  f.shared->host.set_displays({{0, 640, 360}}, std::vector{display(0, 640, 360, true), display(1, 640, 360)});
  const auto entries = remote_displays_menu(*f.view);
  f.queue->close();
  for (const auto& e : entries)
    if (e.kind != DisplaysEntryKind::previews) displays_menu_choose(*f.view, e);
  EXPECT_TRUE(f.queue->take_all().empty());
  EXPECT_TRUE(f.ports.notices.empty());
  EXPECT_TRUE(f.ports.toasts.empty());
}

}  // namespace
}  // namespace quelt::app::remote
