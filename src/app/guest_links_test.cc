#include "app/guest_links.h"

#include <gtest/gtest.h>

#include "access/passes.h"
#include "access/records.h"
#include "access/store.h"
#include "app/fake_executor.h"
#include "app/store_fakes_test.h"
#include "testing/config_env.h"

namespace quelt::app {
namespace {

constexpr uint64_t kNow = 2'000'000'000;

TEST(GuestLinks, DurationWordsAndTheNote) {
  const std::pair<uint64_t, const char*> words[] = {
      {1800, "30 minutes"}, {3600, "1 hour"},     {5400, "2 hours"}, {86400, "1 day"},
      {604800, "7 days"},   {2592000, "30 days"}, {90, "2 minutes"},
  };
  for (const auto& [secs, want] : words) EXPECT_EQ(format_duration_words(secs), want) << secs;
  EXPECT_EQ(link_note(kDeviceLinkSecs, Scope{}),
            "Works on one device, within 15 minutes. Gives that device 7 days (full control).");
  InviteForm form;
  form.control = false;
  form.options.files = false;
  const LinkRequest r = link_request_from_form(form, HostSnapshot{});
  EXPECT_EQ(link_note(r.seconds, r.scope),
            "Works on one device, within 15 minutes. Gives that device 1 day (view only, no files).");
}

TEST(GuestLinks, TheRequestFromTheForm) {
  struct Case {
    const char* url;  // none: no status
    bool tailnet_only;
    bool anywhere;
  };
  const Case cases[] = {
      {nullptr, true, true},
      {"http://192.168.1.20:8080", true, true},
      {"https://host.tail1.ts.net", false, true},
      {"https://host.tail1.ts.net", true, false},
  };
  for (const auto& c : cases) {
    HostSnapshot s;
    if (c.url) {
      s.status = Status{};
      s.status->url = c.url;
    }
    InviteForm form;
    form.duration = 3;
    form.options.tailnet_only = c.tailnet_only;
    form.options.ask_first = true;
    form.options.require_passkey = true;
    form.options.clipboard = false;
    const LinkRequest r = link_request_from_form(form, s);
    EXPECT_EQ(r.anywhere, c.anywhere) << (c.url ? c.url : "none") << c.tailnet_only;
    EXPECT_EQ(r.seconds, 604800u);
    EXPECT_FALSE(r.scope.view_only);
    EXPECT_TRUE(r.scope.files);
    EXPECT_FALSE(r.scope.clipboard);
    EXPECT_TRUE(r.scope.ask);
    EXPECT_TRUE(r.scope.passkey);
    EXPECT_FALSE(r.scope.support);
    EXPECT_FALSE(r.scope.app);
  }
}

TEST(GuestLinks, OnlyAFreshStatusWithAnAddressMakesALink) {
  struct Case {
    uint64_t age;
    bool url;
    bool made;
  };
  const Case cases[] = {{5, true, true}, {6, true, false}, {0, false, false}, {100, true, false}};
  for (const auto& c : cases) {
    testing::ConfigEnv env;
    Status status;
    status.updated = kNow - c.age;
    if (c.url) status.url = "http://127.0.0.1:8080/";
    env.write_config("status.json", status_file_text(status));
    LinkRequest request{86400, false, Scope{}};
    request.scope.view_only = true;
    auto link = link_create_from_app(request, kNow);
    SCOPED_TRACE(std::to_string(c.age) + (c.url ? " with an address" : " without"));
    if (!c.made) {
      ASSERT_FALSE(link);
      EXPECT_EQ(link.message(), "Quelt isn't running. Turn it on first.");
      EXPECT_EQ(env.read("access.json"), "<missing>");
      continue;
    }
    ASSERT_TRUE(link) << link.message();
    EXPECT_TRUE(link->url.starts_with("http://127.0.0.1:8080/#l=")) << link->url;
    EXPECT_EQ(link->text, "Works on one device, within 15 minutes. Gives that device 1 day (view only).");
    const AccessStore stored = access_read_store(access_store_path());
    ASSERT_EQ(stored.links.size(), 1u);
    EXPECT_EQ(stored.links[0].grant_secs, 86400u);
    EXPECT_TRUE(stored.links[0].scope.view_only);
    EXPECT_EQ(stored.links[0].hash.find(link->url.substr(link->url.find("#l=") + 3)), std::string::npos)
        << "only the token's digest is stored";
  }
  // No status file at all.
  testing::ConfigEnv env;
  auto none = link_create_from_app({1800, false, Scope{}}, kNow);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.message(), "Quelt isn't running. Turn it on first.");
}

TEST(GuestLinks, AFailedLinkKeepsTheCardAndTheForm) {
  testing::ConfigEnv env;  // no status: the host is off
  auto ui = std::make_shared<FakeUi>();
  auto background = std::make_shared<FakeBackground>();
  store_fakes::RecordingHooks hooks;
  auto app = std::make_shared<AppContext>(AppContext{ui, background, &hooks});
  auto form = std::make_shared<InviteForm>();
  form->duration = 4;
  form->made = MadeLink{"http://127.0.0.1:8080/#l=kept", "the first", ""};
  int redraws = 0;
  guest_link_make(form, HostSnapshot{}, app, 1, [&] { ++redraws; });
  EXPECT_TRUE(form->making);
  EXPECT_EQ(redraws, 1);
  guest_link_make(form, HostSnapshot{}, app, 1, [&] { ++redraws; });
  EXPECT_EQ(background->queued(), 1u) << "one link at a time";
  while (background->run_oldest() || ui->run_ready() > 0) {
  }
  EXPECT_FALSE(form->making);
  ASSERT_TRUE(form->made);
  EXPECT_EQ(form->made->text, "the first");
  EXPECT_EQ(form->duration, 4u);
  ASSERT_EQ(hooks.notices.size(), 1u);
  EXPECT_EQ(hooks.notices[0], (Notice{Notice::Kind::error, "Quelt isn't running. Turn it on first."}));
  EXPECT_EQ(hooks.refreshes, 1);
  EXPECT_EQ(redraws, 2);
}

}  // namespace
}  // namespace quelt::app
