// Our WebRTC stack against headless Chromium, inside a network namespace of
// the test's own: the page offers, remote_answer_offer answers, the page
// checks the signature, and both sides connect; then the data channels, the
// H.264 track and what the chain does with Chromium's feedback.
#include "rtc_browser.h"

#include <algorithm>

#include "codec/soft_encoder.h"
#include "rtc/remote_media.h"
#include "rtc/remote_setup.h"
#include "testmode/test_displays.h"

namespace quelt::rtc::testing {
namespace {

TEST_F(RtcBrowser, ChromiumReceivesH264InPacketizationModeOne) {
  const json caps = eval("h264Caps()");
  ASSERT_TRUE(caps.is_array());
  bool mode1 = false;
  for (const auto& line : caps) mode1 |= line.get<std::string>().find("packetization-mode=1") != std::string::npos;
  ASSERT_TRUE(mode1) << "this Chromium receives no H.264 in packetization mode 1: " << caps.dump();
}

// The bytes of a pattern message of size n, as the page makes them.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t j = 0; j < n; ++j) b[j] = uint8_t((j * 7 + n) & 255);
  return b;
}

TEST_F(RtcBrowser, ASignedAnswerConnectsAndTheDataChannelsCarryEverySize) {
  int id = 0;
  RemotePeerLink link = connect({{"videos", 2}}, &id);
  ASSERT_TRUE(link.peer);
  EXPECT_EQ(link.browser_address, "10.77.0.1");
  EXPECT_EQ(link.endpoint.port, 4433);
  ASSERT_TRUE(link.video);
  EXPECT_EQ(link.video->tracks.size(), 2u);
  EXPECT_EQ(link.video->cell->get(), 5'000'000);

  // The page's two channels, in the order it opened them, with their options.
  std::map<std::string, DataChannel> channels;
  for (int i = 0; i < 2; ++i) {
    auto c = run(link.data_channels.next());
    ASSERT_TRUE(c && *c);
    channels[(*c)->label()] = **c;
  }
  ASSERT_TRUE(channels.count("d") && channels.count("bi"));
  EXPECT_FALSE(channels["d"].options().ordered);
  EXPECT_EQ(channels["d"].options().max_retransmits, 0);
  EXPECT_TRUE(channels["bi"].options().ordered);
  EXPECT_FALSE(channels["bi"].options().max_retransmits);
  EXPECT_EQ(channels["bi"].stream() % 2, 1);

  // "bi" up: 1 byte to the message limit, then "end".
  const std::vector<size_t> sizes = {1, 2, 1000, 16384, 65535, 65536, 200000, 262144};
  const json max = eval("sendPattern(" + std::to_string(id) + ",'bi'," + json(sizes).dump() + ")");
  EXPECT_EQ(max, 262144);
  DataChannel bi = channels["bi"];
  auto read_all = [&]() -> boost::asio::awaitable<std::vector<ChannelEvent>> {
    std::vector<ChannelEvent> out;
    for (;;) {
      ChannelEvent ev = co_await bi.next_event();
      if (ev.kind == ChannelEvent::Kind::kEnd) break;
      if (ev.kind != ChannelEvent::Kind::kMessage) continue;
      out.push_back(ev);
      if (ev.text) break;
    }
    co_return out;
  };
  const auto got = run(read_all()).value_or(std::vector<ChannelEvent>{});
  ASSERT_EQ(got.size(), sizes.size() + 1);
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_FALSE(got[i].text);
    EXPECT_EQ(got[i].data, pattern(sizes[i])) << "message of " << sizes[i];
  }
  EXPECT_TRUE(got.back().text);
  EXPECT_EQ(std::string(got.back().data.begin(), got.back().data.end()), "end");

  // And down, waiting for the channel's flow control as the bridge does.
  auto send_all = [&]() -> boost::asio::awaitable<bool> {
    for (size_t n : sizes) {
      if (!(co_await bi.wait_writable()).ok()) co_return false;
      if (!bi.send(pattern(n)).ok()) co_return false;
    }
    co_return bi.send_text("end").ok();
  };
  EXPECT_EQ(run(send_all()), true);
  // One more than the browser takes is refused at once.
  EXPECT_FALSE(bi.send(pattern(262145)).ok());
  json r = json::object();
  for (int i = 0; i < 200 && !r.value("ended", false); ++i) {
    r = eval("received(" + std::to_string(id) + ",'bi')");
    if (!r.value("ended", false)) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(r.value("ended", false)) << r.dump();
  const auto& messages = r["messages"];
  ASSERT_EQ(messages.size(), sizes.size() + 1) << r.dump();
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(messages[i].value("size", 0u), sizes[i]);
    EXPECT_TRUE(messages[i].value("ok", false)) << "message of " << sizes[i];
  }

  // "d" arrives as sent; a channel the host makes opens in the page, ordered.
  eval("sendText(" + std::to_string(id) + ",'d','ping')");
  auto d_event = [&]() -> boost::asio::awaitable<ChannelEvent> {
    for (;;) {
      ChannelEvent ev = co_await channels["d"].next_event();
      if (ev.kind != ChannelEvent::Kind::kOpen) co_return ev;
    }
  };
  const ChannelEvent ping = run(d_event()).value_or(ChannelEvent{});
  EXPECT_TRUE(ping.text);
  EXPECT_EQ(std::string(ping.data.begin(), ping.data.end()), "ping");
  auto made = run(link.peer.create_data_channel("uni"));
  ASSERT_TRUE(made && made->ok()) << (made ? made->message() : "");
  EXPECT_EQ((*made)->stream() % 2, 0);
  json host;
  for (int i = 0; i < 100; ++i) {
    host = eval("hostChannels(" + std::to_string(id) + ")");
    if (!host.empty() && host[0].value("state", "") == "open") break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(host.size(), 1u) << host.dump();
  EXPECT_EQ(host[0].value("label", ""), "uni");
  EXPECT_TRUE(host[0].value("ordered", false));
  EXPECT_EQ(host[0].value("state", ""), "open");
}

}  // namespace
}  // namespace quelt::rtc::testing
