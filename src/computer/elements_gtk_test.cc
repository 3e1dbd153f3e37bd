// Snapshots, press and set_value end to end: a GTK 3 form of our own on
// Xvfb, read and operated over its accessibility bus (a private session bus
// with the accessibility bus launched on it).
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "agents/test_env.h"
#include "base/base64.h"
#include "computer/elements.h"
#include "computer/questions.h"
#include "computer/test_fakes.h"
#include "computer/text_focus.h"
#include "desktop/x11_input.h"
#include "input/x11_injector.h"
#include "platform/process.h"
#include "testing/build_program.h"
#include "testing/desktop_bus.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"
#include "testmode/switch.h"

namespace quelt::computer {
namespace {

using namespace std::chrono_literals;

constexpr const char* kForm = "quelt-test-form";

class ElementsOnGtk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new testing::Xvfb("1280x800x24");
    bus_ = new testing::PrivateBus(testing::PrivateBus::Stands::kSession);
    if (!xvfb_->ok() || !bus_->running()) return;
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    ::unsetenv("XDG_SESSION_ID");
    a11y_ = new testing::AccessibilityBus(*bus_);
    auto sink = x11_input_open(xvfb_->display());
    if (!sink) return;
    auto injector = std::make_shared<X11Injector>(std::move(*sink), 0, [](uint32_t d) -> std::optional<ScreenRect> {
      if (d == 0) return ScreenRect{0, 0, 1280, 800};
      return std::nullopt;
    });
    auto displays = std::make_shared<FakeDisplays>();
    displays->list = {display(0, 1280, 800, 0, true)};
    services_ = new AgentServices;
    services_->context.displays = displays;
    services_->context.with_input = [injector](const std::function<void(InputInjector&)>& fn) { fn(*injector); };
  }
  static void TearDownTestSuite() {
    delete services_;
    delete a11y_;
    delete bus_;
    delete xvfb_;
    ::unsetenv("DISPLAY");
  }

  void SetUp() override {
    // Test mode answers every "which app is there" from the environment.
    if (test_mode_enabled()) GTEST_SKIP() << "test mode is on in this process; run these tests on their own";
    QUELT_NEED_XVFB(*xvfb_);
    ASSERT_TRUE(bus_->running());
    ASSERT_TRUE(a11y_ != nullptr && a11y_->running()) << (a11y_ ? a11y_->reason() : "no accessibility bus");
    ASSERT_TRUE(services_ != nullptr);
    services_->questions = std::make_shared<QuestionBoard>(dir_.path() / "agent-status.json");
    services_->snapshots->clear();
    write_grants(env_, {"g1"});
    start_form(0);
  }
  void TearDown() override {
    form_.kill_and_wait();
    if (services_) services_->step_sink = nullptr;
  }

  void start_form(int extra) {
    form_.kill_and_wait();
    ProcessCommand c;
    c.program = testing::build_program(std::string("src/computer/") + kForm).string();
    c.args = {std::to_string(extra)};
    c.env = testing::home_env(dir_.path());
    c.env.insert(c.env.end(), {{"NO_AT_BRIDGE", std::nullopt}, {"GTK_MODULES", std::nullopt}});
    auto started = process_start(c, {ChildStdio::kNull, ChildStdio::kPipe, ChildStdio::kNull});
    ASSERT_TRUE(started) << started.message();
    form_ = std::move(*started);
    out_.clear();
    ASSERT_TRUE(said("ready", 20s)) << out_;
  }

  // Waits for a line of the form's.
  bool said(const std::string& line, std::chrono::milliseconds limit = 3s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out_.find(line + "\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{form_.out().get(), POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(form_.out().get(), buf, sizeof buf);
      if (n <= 0) break;
      out_.append(buf, static_cast<size_t>(n));
    }
    return out_.find(line + "\n") != std::string::npos;
  }

  Json snapshot(const AgentCall& call = {}, const std::string& more = "") {
    auto a = messages::action_from_text(R"({"action":"snapshot","app":")" + std::string(kForm) + "\"" + more + "}");
    EXPECT_TRUE(a);
    auto out = agent_dispatch(*services_, call, *a);
    EXPECT_TRUE(out) << out.message();
    return out ? *out : Json::object();
  }
  Outcome act(const std::string& json, const AgentCall& call = {}) {
    auto a = messages::action_from_text(json);
    if (!a) return make_error("bad test action: " + a.message());
    return agent_dispatch(*services_, call, *a);
  }
  static Outcome press(const std::string& ref, const AgentCall& call = {}) {
    return agent_dispatch(*services_, call, messages::action::Press{ref});
  }
  static Outcome set_value(const std::string& ref, const std::string& text, const AgentCall& call = {}) {
    return agent_dispatch(*services_, call, messages::action::SetValue{ref, text});
  }

  // The ref on the line that starts with `start` (after its indent).
  static std::string ref_of(const Json& snap, const std::string& start) {
    const std::string text = snap["text"].get<std::string>();
    const std::regex line("\\n *" + std::regex_replace(start, std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)") +
                          "[^\\n]* (@[a-z0-9]{4}:e[0-9]+)");
    std::smatch m;
    return std::regex_search(text, m, line) ? m[1].str() : "";
  }
  static std::string text(const Outcome& o) { return o ? (*o)["text"].get<std::string>() : "error: " + o.message(); }

  static inline testing::Xvfb* xvfb_ = nullptr;
  static inline testing::PrivateBus* bus_ = nullptr;
  static inline testing::AccessibilityBus* a11y_ = nullptr;
  static inline AgentServices* services_ = nullptr;
  testing::AgentsEnv env_;
  testing::TempDir dir_;
  ChildProcess form_;
  std::string out_;
};

TEST_F(ElementsOnGtk, SnapshotLinesRefsAndPositions) {
  const Json s = snapshot();
  const std::string id = s["snapshot"].get<std::string>();
  const std::string t = s["text"].get<std::string>();
  EXPECT_EQ(s["bundle"], kForm);
  // Without a desktop entry the program's name is the name people see.
  EXPECT_TRUE(t.starts_with("quelt-test-form (quelt-test-form), snapshot " + id + ": " +
                            std::to_string(s["refs"].get<int>()) +
                            " elements to act on with press or set_value, by ref; \"at x,y\" is where it is in "
                            "screenshot pixels, for click.\n\nwindow \"Quelt form\"\n"))
      << t;
  // Each control's line, in the form's order.
  const char* lines[] = {
      "  textfield \"Name\" @{}:e1 at ",
      "  passwordfield \"Password\" (password, hidden) @{}:e2 at ",
      "  checkbox \"Subscribe\" @{}:e3 at ",
      "  button \"Start\" focused @{}:e4 at ",
      "  button \"Delete\" disabled @{}:e5 at ",
      "  link \"Help page\" = \"Help page\" @{}:e6 at ",
      "  textfield \"Account\" = \"ACME-7\" @{}:e7 at ",
      "  textfield \"Card number\" @{}:e8 at ",
  };
  size_t from = 0;
  for (std::string want : lines) {
    want.replace(want.find("{}"), 2, id);
    const size_t at = t.find("\n" + want, from);
    EXPECT_NE(at, std::string::npos) << want << "\n" << t;
    if (at != std::string::npos) from = at + 1;
  }
  EXPECT_EQ(s["refs"], 8);

  // Every mark is its ref's element, and the line says where its centre is
  // (one 1280 x 800 display: screenshot pixels are desktop pixels).
  ASSERT_EQ(s["marks"].size(), 8u);
  for (const Json& m : s["marks"]) {
    const auto n = m[0].get<uint64_t>();
    const double cx = m[1].get<double>() + m[3].get<double>() / 2, cy = m[2].get<double>() + m[4].get<double>() / 2;
    EXPECT_GT(m[3].get<double>(), 0);
    char where[64];
    std::snprintf(where, sizeof where, "@%s:e%llu at %.0f,%.0f\n", id.c_str(), static_cast<unsigned long long>(n), cx,
                  cy);
    EXPECT_NE(t.find(where), std::string::npos) << where << "\n" << t;
  }

  const Json card = snapshot({}, R"(,"find":"CARD")");
  EXPECT_NE(card["text"].get<std::string>().find(
                "for click. Only what says \"CARD\", under what it's in.\n\nwindow \"Quelt form\"\n  textfield \"Card "
                "number\" @"),
            std::string::npos)
      << card["text"];
  EXPECT_EQ(card["refs"], 1);
  const Json none = snapshot({}, R"(,"find":"zebra")");
  EXPECT_TRUE(none["text"].get<std::string>().ends_with(
      "for click. Nothing in it says \"zebra\": try other words, or a snapshot without find.\n\n"))
      << none["text"];
  EXPECT_EQ(none["refs"], 0);

  // Many buttons: the line limit holds and refs stop with the lines.
  start_form(40);
  const Json big = snapshot({}, R"(,"max_lines":5)");
  const std::string bt = big["text"].get<std::string>();
  EXPECT_EQ(std::count(bt.begin(), bt.end(), '\n'), 2 + 20) << bt;
  EXPECT_NE(bt.find(" more lines not shown (pass max_lines for more)."), std::string::npos) << bt;
  EXPECT_EQ(big["refs"], 19);  // the window's line has no ref
}

TEST_F(ElementsOnGtk, PressRelabelsDisabledAndTheClickInsteadOfAPress) {
  const Json s = snapshot();
  const std::string start = ref_of(s, "button \"Start\""), help = ref_of(s, "link \"Help page\"");
  ASSERT_FALSE(start.empty()) << s["text"];
  EXPECT_EQ(text(press(start)), "Pressed button \"Start\".");
  EXPECT_TRUE(said("pressed Start")) << out_;
  const Json after = snapshot();
  EXPECT_FALSE(ref_of(after, "button \"Stop\"").empty()) << after["text"];
  EXPECT_EQ(text(press(start)), "error: \"" + start +
                                    "\" was button \"Start\" but is now button \"Stop\": the window changed. Take a "
                                    "new snapshot. Nothing was done.");
  EXPECT_EQ(text(press(ref_of(s, "button \"Delete\""))),
            "error: button \"Delete\" is disabled right now. Nothing was done.");

  // The link offers no press: it is clicked where it is, as the form sees.
  const Json m = s["marks"][5];
  ASSERT_EQ(m[0], 6);
  char at[64];
  std::snprintf(at, sizeof at, "%.0f, %.0f on display 0", m[1].get<double>() + m[3].get<double>() / 2,
                m[2].get<double>() + m[4].get<double>() / 2);
  EXPECT_EQ(text(press(help)),
            "link \"Help page\" has no press through AT-SPI, so it was clicked (at " + std::string(at) + ").");
  EXPECT_TRUE(said("clicked Help page in the middle: yes")) << out_;

  // Under another program's window nothing is clicked; the agent is told where.
  testing::XClient x(xvfb_->display());
  ASSERT_TRUE(x.ok());
  x.window(0, static_cast<int16_t>(m[2].get<double>() - 10), 420, static_cast<uint16_t>(m[4].get<double>() + 20),
           0x336699);
  out_.clear();
  EXPECT_EQ(text(press(help)),
            "error: link \"Help page\" can't be pressed through AT-SPI; nothing was done. "
            "Click it instead, at " +
                std::string(at) + ".");
  EXPECT_FALSE(said("clicked Help page in the middle: yes", 500ms)) << out_;
}

TEST_F(ElementsOnGtk, SetValueReadsBackAndKeepsPasswordsOut) {
  testing::LogCapture log;
  std::vector<StepEvent> steps;
  std::mutex steps_mu;
  services_->step_sink = [&](const StepEvent& e) {
    std::lock_guard lock(steps_mu);
    steps.push_back(e);
  };
  const Json s = snapshot();
  EXPECT_EQ(text(set_value(ref_of(s, "textfield \"Name\""), "Ada")), "Set textfield \"Name\".");
  EXPECT_TRUE(said("name Ada")) << out_;
  EXPECT_EQ(text(set_value(ref_of(s, "textfield \"Card number\""), "12345678")),
            "Set textfield \"Card number\", but it now shows 1234 5678: the app may have changed or refused it.");
  EXPECT_EQ(text(set_value(ref_of(s, "button \"Start\""), "x")),
            "error: button \"Start\" isn't a text field: use press, or click it and type_text. Nothing was done.");
  EXPECT_EQ(text(set_value(ref_of(s, "button \"Delete\""), "x")),
            "error: button \"Delete\" is disabled right now. Nothing was done.");
  // Too much text is refused before the ref is looked at.
  EXPECT_EQ(text(set_value("not a ref", std::string(10001, 'a'))),
            "error: too much text at once (10,000 characters at most)");
  EXPECT_EQ(text(set_value("not a ref", std::string(10000, 'a'))),
            "error: \"not a ref\" isn't a ref: use one from snapshot, like @k3f9:e12.");

  // A remote agent may not fill in a password; the owner's own agent may.
  const std::string secret = "tr0ub4dor&3";
  const AgentCall remote = remote_call("g1");
  const Json theirs = snapshot(remote);
  EXPECT_EQ(text(set_value(ref_of(theirs, "passwordfield \"Password\""), secret, remote)),
            "error: passwordfield \"Password\" is a password field. Ask the person to fill it in with request_help.");
  const auto filled = set_value(ref_of(s, "passwordfield \"Password\""), secret);
  EXPECT_EQ(text(filled), "Filled in passwordfield \"Password\".");
  ASSERT_TRUE(filled);
  EXPECT_EQ(filled->dump().find(secret), std::string::npos);
  EXPECT_EQ(log.text().find(secret), std::string::npos);
  EXPECT_NE(log.text().find("fill passwordfield \"Password\" (11 characters)"), std::string::npos) << log.text();
  std::lock_guard lock(steps_mu);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().kind, "fill");
  EXPECT_EQ(steps.back().detail, "passwordfield \"Password\" (11 characters)");
  EXPECT_TRUE(steps.back().point);  // the field's centre, on display 0
}

TEST_F(ElementsOnGtk, AFourthSnapshotRetiresTheFirstAndMarksBoxTheEntry) {
  const Json first = snapshot();
  const std::string name = ref_of(first, "textfield \"Name\"");
  for (int i = 0; i < 2; ++i) snapshot();
  ASSERT_TRUE(press(ref_of(first, "checkbox \"Subscribe\"")));
  EXPECT_TRUE(said("subscribe on")) << out_;
  snapshot();
  EXPECT_EQ(text(press(name)), "error: Snapshot " + first["snapshot"].get<std::string>() +
                                   " is gone (only your last 3 are kept). Take a new snapshot. Nothing was done.");

  auto shot = act(R"({"action":"screenshot","marks":true})");
  ASSERT_TRUE(shot) << shot.message();
  ASSERT_TRUE((*shot)["snapshot_text"].is_string());
  const std::string st = (*shot)["snapshot_text"].get<std::string>();
  EXPECT_TRUE(st.starts_with("quelt-test-form (quelt-test-form), snapshot ")) << st;
  // The entry's box: its left edge in the mark colour, its inside untouched.
  const Json& m = first["marks"][0];
  auto png = base64::decode_canonical((*shot)["png"].get<std::string>());
  ASSERT_TRUE(png);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png->data(), png->size()));
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  auto pixel = [&](double x, double y) {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * image.width + static_cast<size_t>(x)) * 3];
    return std::array<uint8_t, 3>{p[0], p[1], p[2]};
  };
  const double x = m[1].get<double>(), y = m[2].get<double>() + m[4].get<double>() / 2;
  EXPECT_EQ(pixel(std::round(x), y), (std::array<uint8_t, 3>{230, 0, 255}));
  EXPECT_EQ(pixel(x + m[3].get<double>() / 2, y), (std::array<uint8_t, 3>{0x40, 0x40, 0x40}));
}

// What a watching viewer hears after clicks, from the form's real focus.
TEST_F(ElementsOnGtk, TextFocusFollowsClicksIntoTheForm) {
  const Json s = snapshot();
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread runtime([&] { io.run(); });
  auto watch = std::make_shared<TextFocusWatch>();
  watch->watching = true;
  std::mutex mu;
  std::vector<bool> heard;
  auto click = [&](size_t n) {
    const Json& m = s["marks"][n - 1];
    messages::action::Click c;
    c.x = m[1].get<double>() + m[3].get<double>() / 2;
    c.y = m[2].get<double>() + m[4].get<double>() / 2;
    ASSERT_TRUE(agent_click(*services_, AgentCall{}, c));
    text_focus_after_input(
        watch,
        [&](bool on) {
          std::lock_guard lock(mu);
          heard.push_back(on);
        },
        io.get_executor());
    std::this_thread::sleep_for(700ms);  // past the last check
  };
  click(1);  // the Name entry
  click(1);
  click(7);  // the read-only Account field takes no typing
  click(8);  // the Card number entry
  click(4);  // the Start button
  work.reset();
  runtime.join();
  std::lock_guard lock(mu);
  EXPECT_EQ(heard, (std::vector<bool>{true, false, true, false}));
}

// A hung app: every call gives up, and the action ends with a text.
TEST_F(ElementsOnGtk, AHungAppEndsTheActionWithAText) {
  const Json s = snapshot();
  ASSERT_EQ(::kill(form_.pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  const auto pressed = press(ref_of(s, "button \"Start\""));
  const auto snap = act(R"({"action":"snapshot","app":"quelt-test-form"})");
  const auto took = std::chrono::steady_clock::now() - start;
  ::kill(form_.pid(), SIGCONT);
  ASSERT_FALSE(pressed);
  EXPECT_EQ(pressed.message(),
            "quelt-test-form isn't answering AT-SPI right now (busy, or just starting). Nothing was done; try "
            "again in a moment.");
  ASSERT_FALSE(snap);
  EXPECT_EQ(snap.message(),
            "quelt-test-form isn't answering AT-SPI right now (busy, or just starting). Try again in a "
            "moment, or use screenshot.");
  EXPECT_LT(took, 12s);
  EXPECT_FALSE(said("pressed Start", 300ms)) << out_;
}

}  // namespace
}  // namespace quelt::computer
