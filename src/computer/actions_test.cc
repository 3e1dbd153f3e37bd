// The actions against a display source and an injector of the test's own:
// the recorded events are what an agent's steps put on the desktop.
#include "computer/actions.h"

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <chrono>
#include <mutex>

#include "agents/status.h"
#include "base/base64.h"
#include "computer/guards.h"
#include "computer/questions.h"
#include "computer/test_fakes.h"
#include "testing/temp_dir.h"
#include "testmode/switch.h"
#include "video/video_services.h"

namespace quelt::computer {
namespace {

namespace act = messages::action;

class Actions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (displays_) return;
    displays_ = std::make_shared<FakeDisplays>();
    recorder_ = std::make_shared<Recorder>();
  }
  void SetUp() override {
    displays_->list = {display(1, 1920, 1080, 0, false), display(2, 2560, 1600, 1920, true)};
    displays_->no_picture = false;
    recorder_->clear();
    recorder_->types = true;
    ctx_.displays = displays_;
    ctx_.video = video_;
    ctx_.with_input = [](const std::function<void(InputInjector&)>& fn) {
      static std::mutex input_lock;
      std::lock_guard lock(input_lock);
      fn(*recorder_);
    };
    services_.questions = std::make_shared<QuestionBoard>(dir_.path() / "agent-status.json");
    write_grants(agents_, {"g1", "g2", "g7", "g8", "g9"});
  }
  Outcome run(const AgentCall& call, const std::string& body) {
    auto action = messages::action_from_text(body);
    if (!action) return make_error("decode: " + action.error().message);
    return agent_act(services_, call, *action);
  }

  static inline std::shared_ptr<FakeDisplays> displays_;
  static inline std::shared_ptr<Recorder> recorder_;
  AgentServices services_;
  ComputerContext& ctx_ = services_.context;
  std::shared_ptr<VideoServices> video_ = std::make_shared<VideoServices>();
  testing::TempDir dir_;
  AgentStatusStore& store() { return services_.questions->status; }
  AgentCall owner_;
  // Grants g1 to g9 in a configuration folder of the test's own.
  testing::AgentsEnv agents_;
};

TEST_F(Actions, ClickLandsWhereTheDefaultScreenshotSaysWithSeq) {
  auto out = run(owner_, R"({"action":"click","x":640,"y":400})");
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ((*out)["ok"], true);
  EXPECT_TRUE((*out)["seq"].is_number_unsigned());
  ASSERT_EQ(recorder_->moves.size(), 1u);
  EXPECT_EQ(recorder_->moves[0], std::make_tuple(2u, 0.5f, 0.5f));
  const std::vector<InputEvent> want = {MouseDown{0}, MouseUp{0}};
  EXPECT_EQ(recorder_->events, want);
}

TEST_F(Actions, AgentsMarkThePointerAsTheirs) {
  video_->pointer.last_mover = 7;
  video_->pointer.agent_last_act_ms = 0;
  ASSERT_TRUE(run(owner_, R"({"action":"move","x":5,"y":5})"));
  EXPECT_EQ(video_->pointer.last_mover.load(), 1u);
  EXPECT_NE(video_->pointer.last_move_ms.load(), 0u);
  EXPECT_NE(video_->pointer.agent_last_act_ms.load(), 0u);
}

TEST_F(Actions, ClickCountsButtonsAndEdges) {
  ASSERT_TRUE(run(owner_, R"({"action":"click","display":1,"x":-50,"y":2000,"count":5,"button":"right"})"));
  EXPECT_EQ(recorder_->moves.back(), std::make_tuple(1u, 0.0f, 1.0f));
  EXPECT_EQ(recorder_->events.size(), 6u);  // three clicks at most
  EXPECT_EQ(recorder_->events[0], InputEvent(MouseDown{2}));
  recorder_->clear();
  ASSERT_TRUE(run(owner_, R"({"action":"click","x":1,"y":1,"count":0})"));
  EXPECT_EQ(recorder_->events.size(), 2u);

  const std::pair<std::string, std::string> refused[] = {
      {R"({"action":"click","x":1,"y":1,"button":"Right"})", "unknown button Right"},
      {R"({"action":"click","display":7,"x":1,"y":1})", "no display 7"},
  };
  for (const auto& [body, text] : refused) {
    auto out = run(owner_, body);
    ASSERT_FALSE(out) << body;
    EXPECT_EQ(out.error().message, text);
  }
}

TEST_F(Actions, NoMainDisplayUsesTheFirst) {
  displays_->list = {display(4, 800, 600, 0, false), display(5, 800, 600, 800, false)};
  ASSERT_TRUE(run(owner_, R"({"action":"move","x":400,"y":300})"));
  EXPECT_EQ(recorder_->moves.back(), std::make_tuple(4u, 0.5f, 0.5f));
  displays_->list.clear();
  auto out = run(owner_, R"({"action":"move","x":1,"y":1})");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "no displays");
}

TEST_F(Actions, KeysPressModifiersFirstAndReleaseReversed) {
  ASSERT_TRUE(run(owner_, R"({"action":"key","keys":"t+ctrl"})"));
  const std::vector<InputEvent> want = {KeyDown{59}, KeyDown{17}, KeyUp{17}, KeyUp{59}};
  EXPECT_EQ(recorder_->events, want);
  auto bad = run(owner_, R"({"action":"key","keys":"ctrl+F13"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "unknown key F13");
}

TEST_F(Actions, TypingFallsBackToKeysWhenTheInjectorDoesNotType) {
  recorder_->types = false;
  ASSERT_TRUE(run(owner_, R"({"action":"type","text":"Hi"})"));
  const std::vector<InputEvent> want = {KeyDown{56}, KeyDown{4}, KeyUp{4}, KeyUp{56}, KeyDown{34}, KeyUp{34}};
  EXPECT_EQ(recorder_->events, want);
  recorder_->clear();
  auto cr = run(owner_, R"({"action":"type","text":"Ab\r"})");
  ASSERT_FALSE(cr);
  EXPECT_EQ(cr.error().message, "can't type '\\r' on this computer; try pasting it");
  EXPECT_TRUE(recorder_->events.empty());  // nothing of a refused text is sent

  recorder_->types = true;
  EXPECT_TRUE(run(owner_, R"({"action":"type","text":")" + std::string(10000, 'x') + "\"}"));
  auto long_text = run(owner_, R"({"action":"type","text":")" + std::string(10001, 'x') + "\"}");
  ASSERT_FALSE(long_text);
  EXPECT_EQ(long_text.error().message, "too much text at once (10,000 characters at most)");
}

TEST_F(Actions, StepsTellTheKindAndNeverTheTypedText) {
  std::vector<StepEvent> steps;
  std::mutex mu;
  services_.step_sink = [&](const StepEvent& e) {
    std::lock_guard lock(mu);
    steps.push_back(e);
  };
  ASSERT_TRUE(run(owner_, R"({"action":"type","text":"secret pässword"})"));
  ASSERT_TRUE(run(owner_, R"({"action":"click","x":640,"y":400,"count":2})"));
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].kind, "type");
  EXPECT_EQ(steps[0].detail, "15 characters");
  EXPECT_FALSE(steps[0].point);
  EXPECT_EQ(steps[1].kind, "double-click");
  EXPECT_EQ(steps[1].detail, "at 640, 400");
  ASSERT_TRUE(steps[1].point);
  EXPECT_EQ(steps[1].point->display, 2u);
}

// The test host's switches mean nothing to a host that isn't one.
TEST_F(Actions, TestModeSwitchesDoNothingOutsideTestMode) {
  ASSERT_FALSE(test_mode_enabled());
  testing::ScopedEnv front("QUELT_TEST_FRONTMOST", "keepassxc");
  testing::ScopedEnv secure("QUELT_TEST_SECURE_INPUT", "1");
  testing::ScopedEnv local("QUELT_TEST_LOCAL_INPUT", "1");
  std::vector<StepEvent> steps;
  services_.step_sink = [&](const StepEvent& e) { steps.push_back(e); };
  EXPECT_TRUE(run(remote_call("g1"), R"({"action":"key","keys":"a"})"));
  EXPECT_TRUE(run(remote_call("g1"), R"({"action":"screenshot"})"));
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps[0].detail, "a");
  EXPECT_FALSE(secure_input_active());
}

TEST(NowText, WhatIsInFrontAndHasTheFocus) {
  const AgentCall owner;
  AgentCall limited = remote_call("g1");
  limited.apps = std::vector<std::string>{"gedit"};
  struct Case {
    const AgentCall* call;
    FocusReading f;
    std::string text;
  };
  const std::string long_title = "Notes\n" + std::string(90, 't');
  const Case cases[] = {
      {&owner,
       {"gedit", "Text Editor", "todo.txt", "text", "Body", std::nullopt, true},
       "Text Editor, window todo.txt; focus: text Body (takes typing)"},
      {&owner,
       {"gedit", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
       "?; nothing has the keyboard focus"},
      {&owner,
       {"gedit", "Text Editor", long_title, "button", std::nullopt, std::nullopt, false},
       "Text Editor, window Notes " + std::string(74, 't') + "…; focus: button"},
      {&owner,
       {"firefox", "Firefox", std::nullopt, "entry", "Search", "cats  and\ndogs", true},
       "Firefox; focus: entry Search = cats and dogs (takes typing)"},
      {&limited, {"firefox", "Firefox", "Mail", "entry", std::nullopt, std::nullopt, true}, "Firefox"},
      {&limited,
       {"gedit", "Text Editor", "a", "text", std::nullopt, std::nullopt, false},
       "Text Editor, window a; focus: text"},
      {&limited, {"keepassxc", "KeePassXC", "Vault", "text", std::nullopt, std::nullopt, false}, "KeePassXC"},
  };
  for (const auto& c : cases) EXPECT_EQ(now_text(*c.call, c.f), c.text);
}

TEST_F(Actions, NowFollowsTheKindsThatAddIt) {
  ctx_.focus_read = [] {
    return std::optional<FocusReading>(
        FocusReading{"gedit", "Text Editor", "todo.txt", "text", std::nullopt, std::nullopt, true});
  };
  const auto start = std::chrono::steady_clock::now();
  auto click = run(owner_, R"({"action":"click","x":1,"y":1})");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120 + 30));
  auto move = run(owner_, R"({"action":"move","x":1,"y":1})");
  auto shot = run(owner_, R"({"action":"screenshot","max_width":64,"max_height":64})");
  ctx_.focus_read = [] { return std::optional<FocusReading>(); };
  auto nothing = run(owner_, R"({"action":"type","text":"x"})");
  ctx_.focus_read = nullptr;
  ASSERT_TRUE(click && move && shot && nothing);
  EXPECT_EQ((*click)["now"], "Text Editor, window todo.txt; focus: text (takes typing)");
  EXPECT_FALSE(move->contains("now"));
  EXPECT_TRUE(move->contains("seq"));
  EXPECT_EQ((*shot)["now"], "Text Editor, window todo.txt; focus: text (takes typing)");
  EXPECT_FALSE(nothing->contains("now"));
}

TEST_F(Actions, DragStepsTwelveTimesAndReleases) {
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(owner_, R"({"action":"drag","from_x":0,"from_y":0,"to_x":1280,"to_y":800})"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(12 * 16));
  ASSERT_EQ(recorder_->moves.size(), 13u);
  EXPECT_EQ(recorder_->moves.back(), std::make_tuple(2u, 1.0f, 1.0f));
  const std::vector<InputEvent> want = {MouseDown{0}, MouseUp{0}};
  EXPECT_EQ(recorder_->events, want);
}

TEST_F(Actions, ScrollSendsTheWheelAmounts) {
  ASSERT_TRUE(run(owner_, R"({"action":"scroll","x":10,"y":10,"dx":-3,"dy":120})"));
  const std::vector<InputEvent> want = {::quelt::Scroll{-3, 120}};
  EXPECT_EQ(recorder_->events, want);
}

TEST_F(Actions, StopRefusesEverythingButReleases) {
  ASSERT_TRUE(store().set("stop"));
  for (const char* body :
       {R"({"action":"click","x":1,"y":1})", R"({"action":"key","keys":"a"})", R"({"action":"screenshot"})"}) {
    auto out = run(owner_, body);
    ASSERT_FALSE(out) << body;
    EXPECT_EQ(out.error().message, kStoppedText);
  }
  EXPECT_FALSE(agent_send_input(services_, owner_, KeyDown{0}));
  EXPECT_TRUE(agent_send_input(services_, owner_, KeyUp{0}));
  EXPECT_TRUE(agent_send_input(services_, owner_, MouseUp{0}));
  const std::vector<InputEvent> want = {KeyUp{0}, MouseUp{0}};
  EXPECT_EQ(recorder_->events, want);
  ASSERT_TRUE(store().set("allow"));
  EXPECT_TRUE(run(owner_, R"({"action":"key","keys":"a"})"));
}

TEST_F(Actions, PlatformRowsRefuse) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"action":"apps"})", "Listing apps isn't available on this computer yet."},
      {R"({"action":"app_link","app":"x"})", "App links aren't available on this computer yet."},
      {R"({"action":"open","app":"  ","url":""})", "say which app or url to open"},
      {R"({"action":"open","app":"a","url":"b"})", "give app or url, not both"},
      {R"({"action":"open","url":"file:///etc"})",
       "open isn't available on this computer yet: use press_keys and type_text (the desktop's application menu, or "
       "the launcher)."},
  };
  for (const auto& [body, text] : cases) {
    auto out = run(owner_, body);
    ASSERT_FALSE(out) << body;
    EXPECT_EQ(out.error().message, text) << body;
  }
  AgentCall grant = remote_call("g1");
  auto file = run(grant, R"({"action":"open","url":"file:///etc"})");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "Agents open only web pages (http or https): other links can start any app.");
  auto link = run(grant, R"({"action":"app_link","app":"x"})");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message, "Only the computer's owner can make links. Ask the person with request_help.");
}

// Width and height of a PNG, read by libpng.
std::pair<uint32_t, uint32_t> png_size(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {0, 0};
  png_image_free(&image);
  return {image.width, image.height};
}

TEST_F(Actions, ScreenshotSizesAndTheSizeRecord) {
  struct Case {
    std::string body;
    uint32_t width, height;
  };
  const Case cases[] = {
      {R"({"action":"screenshot"})", 1280, 800},
      {R"({"action":"screenshot","max_width":4000,"max_height":4000})", 2560, 1600},
      {R"({"action":"screenshot","max_width":0,"max_height":0})", 16, 10},
      {R"({"action":"screenshot","max_height":600})", 960, 600},
      {R"({"action":"screenshot","display":1,"max_width":4000,"max_height":4000})", 1920, 1080},
  };
  for (const auto& c : cases) {
    auto out = run(owner_, c.body);
    ASSERT_TRUE(out) << c.body << ": " << out.error().message;
    EXPECT_EQ((*out)["width"], c.width) << c.body;
    EXPECT_EQ((*out)["height"], c.height) << c.body;
    EXPECT_FALSE(out->contains("seq") && !(*out)["seq"].is_number_unsigned());
    auto png = base64::decode_canonical((*out)["png"].get<std::string>());
    ASSERT_TRUE(png);
    EXPECT_EQ(png_size(*png), std::make_pair(c.width, c.height)) << c.body;
  }
  // The latest screenshot of display 2 was 960 x 600: its centre is (480, 300).
  ASSERT_TRUE(run(owner_, R"({"action":"screenshot","max_height":600})"));
  ASSERT_TRUE(run(owner_, R"({"action":"click","x":480,"y":300})"));
  EXPECT_EQ(recorder_->moves.back(), std::make_tuple(2u, 0.5f, 0.5f));
  // Another actor keeps its own record: the default size still applies to it.
  AgentCall other = remote_call("g2");
  EXPECT_EQ(services_.pointer.screenshot_size("g2", 2, 2560, 1600), std::make_pair(1280u, 800u));
  EXPECT_EQ(services_.pointer.screenshot_size("owner", 2, 2560, 1600), std::make_pair(960u, 600u));
  ASSERT_TRUE(run(other, R"({"action":"click","x":640,"y":400})"));
  EXPECT_EQ(recorder_->moves.back(), std::make_tuple(2u, 0.5f, 0.5f));
}

// The RGB pixels of a PNG.
std::vector<uint8_t> png_rgb(const std::string& bytes, uint32_t& width) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  width = image.width;
  return out;
}

TEST_F(Actions, MarksAreDrawnAsBoxesScaledFromTheDesktop) {
  struct Case {
    std::string marks;
    bool boxed;
  };
  // Display 2 starts at desktop x 1920 and is 2560 wide; its picture is 1280 wide, so a box
  // at desktop (2020, 100) of 200 x 100 lands at (50, 50) with 100 x 50.
  const Case cases[] = {
      {R"([[1, 2020, 100, 200, 100]])", true},       {R"([[1, 2020.0, 100, 200.5, 100], "x", [2]])", true},
      {R"([[3.0, 2020, 100, 200, 100]])", false},    {R"([[-1, 2020, 100, 200, 100]])", false},
      {R"([[1, 2020, 100, 200]])", false},           {R"([[1, 2020, 100, 200, 100, 6]])", false},
      {R"({"1": [1, 2020, 100, 200, 100]})", false},
  };
  for (const auto& c : cases) {
    const Json source = Json::parse(R"({"marks":)" + c.marks + "}");
    auto out = agent_screenshot(services_, owner_, std::nullopt, std::nullopt, &source);
    ASSERT_TRUE(out) << out.error().message;
    uint32_t width = 0;
    auto rgb = png_rgb(*base64::decode_canonical((*out)["png"].get<std::string>()), width);
    ASSERT_EQ(width, 1280u);
    auto at = [&](size_t x, size_t y) {
      const uint8_t* p = &rgb[(y * width + x) * 3];
      return std::array<uint8_t, 3>{p[0], p[1], p[2]};
    };
    const std::array<uint8_t, 3> grey{0x40, 0x40, 0x40}, mark{230, 0, 255};
    EXPECT_EQ(at(50, 75), c.boxed ? mark : grey) << c.marks;  // the box's left edge
    EXPECT_EQ(at(100, 80), grey) << c.marks;                  // inside it
    EXPECT_EQ(at(400, 400), grey) << c.marks;
  }
  // Without a source there is nothing to draw.
  EXPECT_TRUE(agent_screenshot(services_, owner_, std::nullopt, std::nullopt, nullptr));
}

TEST_F(Actions, ScreenshotWithMarksSaysWhyThereAreNoBoxes) {
  auto out = run(owner_, R"({"action":"screenshot","marks":true})");
  ASSERT_TRUE(out);
  EXPECT_TRUE((*out)["snapshot_text"].get<std::string>().starts_with("(No numbered boxes: "));
}

TEST_F(Actions, NoPictureGivesUpAfterTwoSeconds) {
  displays_->no_picture = true;
  const auto start = std::chrono::steady_clock::now();
  auto out = run(owner_, R"({"action":"screenshot","display":1})");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "couldn't take a screenshot of that display");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
}

TEST(ScreenshotLimit, ClampsEachSide) {
  struct Case {
    std::optional<ShotLimit> asked;
    uint32_t w, h;
  };
  const Case cases[] = {{std::nullopt, 1280, 800},       {ShotLimit{4000, 4000}, 2560, 2560},
                        {ShotLimit{0, 0}, 16, 16},       {ShotLimit{17, 16}, 17, 16},
                        {ShotLimit{18, 2560}, 18, 2560}, {ShotLimit{2561, 600}, 2560, 600}};
  for (const auto& c : cases) {
    const ShotLimit got = screenshot_limit(c.asked);
    EXPECT_EQ(got.width, c.w);
    EXPECT_EQ(got.height, c.h);
  }
}

// The pause gate over a clock of the test's own: every sleep moves it on.
class Gate : public Actions {
 protected:
  void SetUp() override {
    Actions::SetUp();
    services_.gate_clock = GateClock{[this] { return now_; }, [this] { return now_; },
                                     [this](std::chrono::milliseconds d) {
                                       now_ += static_cast<uint64_t>(d.count());
                                       if (on_sleep_) on_sleep_(now_ - start_);
                                     }};
    services_.step_sink = [this](const StepEvent& e) { steps_.push_back(e.kind); };
  }
  uint64_t waited() const { return now_ - start_; }

  const uint64_t start_ = 1'700'000'000'000;
  uint64_t now_ = start_;
  std::function<void(uint64_t)> on_sleep_;
  std::vector<std::string> steps_;
};

TEST_F(Gate, PausedAgentsWaitUpToTheirLimit) {
  struct Case {
    AgentCall call;
    uint64_t limit_ms;
  };
  const Case cases[] = {{AgentCall{}, 600'000}, {remote_call("g9"), 20'000}};
  ASSERT_TRUE(store().set("pause"));
  for (const auto& c : cases) {
    now_ = start_;
    auto out = run(c.call, R"({"action":"click","x":1,"y":1})");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "The user paused agents. Try again in a minute, or wait for them to resume.");
    EXPECT_GT(waited(), c.limit_ms);
    EXPECT_LE(waited(), c.limit_ms + 200);
  }
  EXPECT_TRUE(recorder_->events.empty());
  EXPECT_TRUE(steps_.empty());  // pausing is no "waiting" step
}

TEST_F(Gate, ResumeLetsAWaitingActionGoAndStopEndsIt) {
  ASSERT_TRUE(store().set("pause"));
  on_sleep_ = [this](uint64_t waited) {
    if (waited >= 3000) (void)store().set("resume");
  };
  ASSERT_TRUE(run(owner_, R"({"action":"key","keys":"a"})"));
  EXPECT_GE(waited(), 3000u);
  EXPECT_LT(waited(), 3400u);
  ASSERT_TRUE(store().set("pause"));
  now_ = start_;
  on_sleep_ = [this](uint64_t waited) {
    if (waited >= 1000) (void)store().set("stop");
  };
  auto stopped = run(owner_, R"({"action":"key","keys":"b"})");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, kStoppedText);
  const std::vector<InputEvent> want = {KeyDown{0}, KeyUp{0}};  // only the first key
  EXPECT_EQ(recorder_->events, want);
}

TEST_F(Gate, SomeoneUsingTheComputerHoldsInputButNotLooks) {
  // A viewer pressed a key one second before: the action goes once it is 5 s old.
  const uint64_t pressed = start_ - 1000;
  ctx_.last_viewer_input_ms = [pressed] { return pressed; };
  ASSERT_TRUE(run(owner_, R"({"action":"move","x":1,"y":1})"));
  EXPECT_GE(waited(), 4000u);
  EXPECT_LT(waited(), 4400u);
  EXPECT_EQ(steps_, (std::vector<std::string>{"waiting", "move"}));

  // The person keeps typing here: a grant's agent gives up after 20 s, with one "waiting" step.
  steps_.clear();
  now_ = start_;
  ctx_.last_viewer_input_ms = nullptr;
  ctx_.local_input_recent = [] { return true; };
  auto held = run(remote_call("g8"), R"({"action":"type","text":"x"})");
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().message, "The person is using the computer right now. Try again in a minute.");
  EXPECT_EQ(steps_, std::vector<std::string>{"waiting"});
  EXPECT_GT(waited(), 20'000u);

  // Looking doesn't wait for the person; a viewer's input in the future counts as now.
  now_ = start_;
  ctx_.last_viewer_input_ms = [this] { return now_ + 60'000; };
  ASSERT_TRUE(run(owner_, R"({"action":"screenshot"})"));
  EXPECT_EQ(waited(), 0u);
  ctx_.local_input_recent = nullptr;
  auto future = run(remote_call("g7"), R"({"action":"key","keys":"a"})");
  ASSERT_FALSE(future);
  EXPECT_EQ(future.error().message, "The person is using the computer right now. Try again in a minute.");
}

TEST(AgentWaits, InputCountsAsRecentForFiveSeconds) {
  const uint64_t now = 1'700'000'000'000;
  struct Case {
    uint64_t last;
    bool recent;
  } cases[] = {{0, false}, {now - 4999, true}, {now - 5000, false}, {now, true}, {now + 90'000, true}};
  for (const Case& c : cases) EXPECT_EQ(input_is_recent(c.last, now), c.recent) << now - c.last;
}

}  // namespace
}  // namespace quelt::computer
