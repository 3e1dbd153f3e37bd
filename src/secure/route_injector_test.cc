#include "secure/route_injector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "secure/helper.h"
#include "secure/socket.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Journal {
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string l) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(l));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(lines, {});
  }
  bool wait_for(size_t n) {
    for (int i = 0; i < 4000; ++i) {
      {
        std::lock_guard lock(mu);
        if (lines.size() >= n) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

std::string describe(const InputEvent& e) {
  if (auto* k = std::get_if<KeyDown>(&e)) return "key " + std::to_string(k->keycode);
  if (auto* t = std::get_if<Text>(&e)) return "text " + std::string(t->view()) + (t->last ? " (last)" : "");
  if (std::holds_alternative<MouseDown>(e)) return "button down";
  if (auto* m = std::get_if<MouseMove>(&e)) return "move " + std::to_string(m->x);
  return "other";
}

struct HelperSide : SecureInjectTarget {
  Journal* j;
  explicit HelperSide(Journal* journal) : j(journal) {}
  void event(const InputEvent& e) override { j->add("helper " + describe(e)); }
  void move_to(int32_t x, int32_t y) override { j->add("helper move " + std::to_string(x) + "," + std::to_string(y)); }
  void paste() override { j->add("helper paste"); }
  void release() override { j->add("helper release"); }
  void type_text(const std::string& t) override { j->add("helper text " + t); }
};

struct LocalSide : InputInjector {
  Journal* j;
  explicit LocalSide(Journal* journal) : j(journal) {}
  void handle_event(const InputEvent& e) override { j->add("local " + describe(e)); }
  void paste() override { j->add("local paste"); }
  void release_all() override { j->add("local release"); }
  void set_stream_displays(std::vector<uint32_t>) override {}
  void set_pointer_region(std::optional<ScreenRect>) override {}
  void move_to_display(uint32_t, float, float) override { j->add("local move"); }
  bool type_text(const std::string& t) override {
    j->add("local text " + t);
    return true;
  }
};

TEST(SecureRoute, InputGoesToTheHelperOnlyWhileTheGreeterIsUp) {
  ASSERT_EQ(::geteuid(), 0u);
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "secure";
  Journal helper_journal, local_journal;
  HelperSide helper_input(&helper_journal);
  SecureCaptureState capture(
      [](SecureCaptureState&) -> Result<std::unique_ptr<SecureCapture>> { return make_error("not in this test"); });
  SecureHelperParts parts{&helper_input, &capture, nullptr, nullptr};
  std::thread helper([&] {
    (void)secure_helper_run(
        dir, parts, [] { return Result<std::vector<uint32_t>>(std::vector<uint32_t>{0}); }, [] { return false; });
  });
  for (int i = 0; i < 400 && !fs::exists(dir / "secure.sock"); ++i) std::this_thread::sleep_for(5ms);

  std::atomic<bool> active{false}, up{false};
  SecureLinkParts lp;
  lp.connect = [dir](bool* not_roots) { return secure_helper_connect(dir / "secure.sock", not_roots); };
  lp.greeter_up = [&] { return std::optional<bool>(up.load()); };
  lp.publish = [](const SecureFrame&) {};
  lp.info = [](const std::string&) {};
  lp.warn = [](const std::string&) {};
  lp.active = &active;
  lp.retry = 20ms;
  lp.poll = 5ms;
  auto link = std::make_unique<SecureLink>(std::move(lp));
  link->start();

  SecureRoutingInjector inject(
      std::make_shared<LocalSide>(&local_journal), [&] { return link.get(); },
      [](uint32_t d) -> std::optional<ScreenRect> {
        if (d == 1) return ScreenRect{100, 50, 1920, 1080};
        return ScreenRect{0, 0, 640, 480};
      });
  inject.set_stream_displays({1});

  for (int i = 0; i < 500 && !link->connected(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(link->connected());
  inject.handle_event(KeyDown{65});
  inject.paste();
  EXPECT_EQ(local_journal.take(), (std::vector<std::string>{"local key 65", "local paste"}));

  up = true;
  for (int i = 0; i < 500 && !link->route(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(link->route());
  inject.handle_event(MouseMove{0.5f, 1.0f, 0});  // stream 0 shows display 1
  inject.handle_event(MouseDown{0});
  inject.handle_event(KeyDown{66});
  ASSERT_TRUE(inject.type_text("hello world, twelve"));
  inject.move_to_display(0, 1.0f, 0.0f);
  inject.paste();
  inject.release_all();
  // The text goes in chunks and is typed whole.
  ASSERT_TRUE(helper_journal.wait_for(7));
  EXPECT_EQ(helper_journal.take(), (std::vector<std::string>{"helper move 1060,1129", "helper button down",
                                                             "helper key 66", "helper text hello world, twelve",
                                                             "helper move 639,0", "helper paste", "helper release"}));
  // The desktop was let go of when input turned to the greeter, and by release_all.
  EXPECT_EQ(local_journal.take(), (std::vector<std::string>{"local release", "local release"}));

  // A key held at the greeter is let go of there when input turns back.
  inject.handle_event(KeyDown{68});
  ASSERT_TRUE(helper_journal.wait_for(1));
  (void)helper_journal.take();
  up = false;
  for (int i = 0; i < 500 && link->route(); ++i) std::this_thread::sleep_for(5ms);
  inject.handle_event(KeyDown{67});
  EXPECT_EQ(local_journal.take(), (std::vector<std::string>{"local key 67"}));
  ASSERT_TRUE(helper_journal.wait_for(1));
  EXPECT_EQ(helper_journal.take(), (std::vector<std::string>{"helper release"}));

  // A text cut short by a release is never typed.
  up = true;
  for (int i = 0; i < 500 && !link->route(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(link->route());
  auto ops = secure_ops_for_text("never finished text");
  ASSERT_TRUE(link->send(ops.front()));
  inject.release_all();
  ASSERT_TRUE(inject.type_text("next"));
  ASSERT_TRUE(helper_journal.wait_for(2));
  EXPECT_EQ(helper_journal.take(), (std::vector<std::string>{"helper release", "helper text next"}));
  link.reset();
  helper.join();
}

}  // namespace
}  // namespace quelt
