#include "push/prune.h"

#include <gtest/gtest.h>

#include "push/deliver.h"
#include "testing/config_env.h"
#include "testing/log_capture.h"

namespace quelt::push {
namespace {

Subscription with(std::string device, std::optional<PushCredential> c) {
  Subscription s;
  s.endpoint = "https://fcm.googleapis.com/" + device;
  s.device = std::move(device);
  s.kinds.chat = false;  // so that a delivery below sends nothing
  if (c) s.credential = credential_to_json(*c);
  return s;
}

std::vector<std::string> devices() {
  std::vector<std::string> out;
  for (const auto& s : push_store_load().subscriptions) out.push_back(s.device);
  return out;
}

TEST(PushPrune, EachCredentialFormAgainstWhatHoldsNow) {
  testing::ConfigEnv env;
  testing::LogCapture log;
  using Form = PushCredential::Form;
  PushStore store;
  store.subscriptions = {
      with("old-token", PushCredential{Form::token, "old"}),    with("token", PushCredential{Form::token, "now"}),
      with("tailnet", PushCredential{Form::tailnet, ""}),       with("ann", PushCredential{Form::tailnet_guest, "ann"}),
      with("bob", PushCredential{Form::tailnet_guest, "bob"}),  with("pass", PushCredential{Form::pass, "0123abcd"}),
      with("old-pass", PushCredential{Form::pass, "ffffffff"}), with("none", std::nullopt),
  };
  ASSERT_TRUE(push_store_save(store));

  // Outside the running host nothing is pruned.
  PushSender().prune_revoked();
  EXPECT_EQ(devices().size(), 8u);

  const PushSender host([] {
    return PruneFacts{"now", {"0123abcd"}, [](std::string_view login) { return login == "ann"; }};
  });
  host.prune_revoked();
  EXPECT_EQ(devices(), (std::vector<std::string>{"token", "tailnet", "ann", "pass"}));
  EXPECT_NE(log.text().find("info push: old-token no longer holds what it subscribed with; forgetting it"),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("info push: none no longer holds"), std::string::npos) << log.text();

  // Without a readable token no token subscription holds; a delivery prunes first.
  const PushSender tokenless([] { return PruneFacts{std::nullopt, {"0123abcd"}, nullptr}; });
  tokenless.deliver({"T", "B", "t", std::nullopt, PushKind::chat});  // nobody wants it after the prune
  EXPECT_EQ(devices(), (std::vector<std::string>{"tailnet", "ann", "pass"}));
}

}  // namespace
}  // namespace quelt::push
