#include "session/viewer_state.h"
#include "session/video_requests.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "audio/opus_thread.h"
#include "session/handlers_owner.h"
#include "session/handlers_pending.h"
#include "session/handlers_view.h"
#include "session/side_tasks.h"

namespace quelt::session {
namespace {

using messages::ServerMsg;

TEST(ToViewerPump, ClipboardAndCursorMessagesPassOnlyWhenAllowed) {
  struct Row {
    ServerMsg msg;
    bool clipboard, cursor_on, passes;
  };
  const std::vector<Row> rows = {
      {messages::server::Clipboard{"x", std::nullopt, false}, false, true, false},
      {messages::server::Clipboard{"x", std::nullopt, false}, true, false, true},
      {messages::server::Cursor{}, true, false, false},
      {messages::server::Cursor{}, false, true, true},
      {messages::server::Chat{"a", 2, "hi"}, false, false, true},
      {messages::server::Error{"e"}, false, false, true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(pump_passes(r.msg, r.clipboard, r.cursor_on), r.passes) << messages::server_msg_json(r.msg);
  }
}

TEST(PumpPasses, WhatAnAgentDidReachesOwnersOnly) {
  const ServerMsg step =
      messages::server::AgentAction{"Helper", "type", "5 characters", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_TRUE(pump_passes(step, true, true, true));
  EXPECT_FALSE(pump_passes(step, true, true, false));
  EXPECT_TRUE(pump_passes(messages::server::AgentAnswered{3}, false, false, false));
}

TEST(ClipboardImage, TheStreamBeginsWithTheKindTheLengthAndTheHeader) {
  const std::string with_id = clipboard_image_head(8'388'608, 7);
  const std::string json = R"({"text":"","html":null,"mime":"image/png","size":8388608,"paste":false,"id":7})";
  ASSERT_EQ(with_id.size(), 5 + json.size());
  EXPECT_EQ(with_id[0], 'C');
  EXPECT_EQ(static_cast<uint8_t>(with_id[1]), json.size());
  EXPECT_EQ(with_id.substr(2, 3), std::string(3, '\0'));
  EXPECT_EQ(with_id.substr(5), json);
  EXPECT_EQ(clipboard_image_head(1, std::nullopt).substr(5),
            R"({"text":"","html":null,"mime":"image/png","size":1,"paste":false})");
}

TEST(Viewport, SidesAreCappedAtSixteenThousandThreeHundredEightyFour) {
  using S = std::optional<std::array<uint32_t, 2>>;
  auto capped = viewport_size_cap({S({16'383, 16'384}), S(), S({16'385, 4'000'000'000u})});
  ASSERT_EQ(capped.size(), 3u);
  EXPECT_EQ(capped[0], S({16'383, 16'384}));
  EXPECT_EQ(capped[1], S());
  EXPECT_EQ(capped[2], S({16'384, 16'384}));
}

TEST(Media, CommandsAreTheWordOrASeekWithThreeDecimals) {
  struct Row {
    const char* action;
    std::optional<double> position;
    std::optional<std::string> command;
  };
  const std::vector<Row> rows = {
      {"play", std::nullopt, "play"},       {"next", 3.0, "next"},
      {"seek", 12.3456, "seek 12.346"},     {"seek", -1.0, std::nullopt},
      {"seek", std::nullopt, std::nullopt}, {"stop", std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(media_command_text(messages::client::Media{r.action, r.position}), r.command) << r.action;
  }
}

TEST(AudioCell, TheKindAndTheOpusCountFollowBothSetters) {
  boost::asio::io_context io;
  auto services = std::make_shared<SessionServices>();
  auto shared = std::make_shared<SessionShared>();
  shared->services = services;
  auto& listeners = services->counts->opus_listeners;
  const uint32_t before = listeners.load();
  {
    ViewerState st(shared, Admitted{}, "x");
    audio_want_set(st, false);  // off when never on: nothing changes
    EXPECT_EQ(listeners.load(), before);
    audio_opus_set(st, true);
    EXPECT_EQ(shared->audio_kind.load(), AudioKind::kNone);
    EXPECT_EQ(listeners.load(), before);
    audio_want_set(st, true);
    EXPECT_EQ(shared->audio_kind.load(), AudioKind::kOpus);
    EXPECT_EQ(listeners.load(), before + 1u);
    audio_opus_set(st, false);
    EXPECT_EQ(shared->audio_kind.load(), AudioKind::kPcm);
    EXPECT_EQ(listeners.load(), before);
    audio_opus_set(st, true);
  }  // the session's end takes its count back
  EXPECT_EQ(listeners.load(), before);
  EXPECT_EQ(shared->audio_kind.load(), AudioKind::kNone);
}

}  // namespace
}  // namespace quelt::session
