#include "capture/frame_mailbox.h"

#include <gtest/gtest.h>

#include <thread>

namespace quelt {
namespace {

using namespace std::chrono_literals;

CapturedFrame frame_of(uint8_t fill, size_t bytes, uint64_t at = 0) {
  CapturedFrame f;
  f.pixels.assign(bytes, fill);
  f.width = bytes / 4;
  f.height = 1;
  f.stride = bytes;
  f.captured_at = at;
  return f;
}

TEST(FrameMailbox, SecondPutReplacesTheFirst) {
  auto mb = FrameMailbox::make();
  mb->put(frame_of(1, 8, 10));
  mb->put(frame_of(2, 8, 20));
  auto t = mb->take_wait(0ms);
  ASSERT_TRUE(t.frame);
  EXPECT_EQ(t.frame->pixels[0], 2);
  EXPECT_EQ(t.frame->captured_at, 20u);
  EXPECT_FALSE(mb->take_wait(0ms).frame);
}

TEST(FrameMailbox, TakeBufferReclaimsAnUntakenPicture) {
  auto mb = FrameMailbox::make();
  mb->put(frame_of(3, 64));
  auto buf = mb->take_buffer();
  EXPECT_EQ(buf.size(), 64u);
  EXPECT_EQ(buf[0], 3);
  auto t = mb->take_wait(5ms);
  EXPECT_FALSE(t.frame);
  EXPECT_FALSE(t.closed);
}

TEST(FrameMailbox, TakeBufferPrefersThePictureThenTheSpareThenANewBuffer) {
  auto mb = FrameMailbox::make();
  EXPECT_EQ(mb->take_buffer().capacity(), 0u);
  mb->return_buffer(std::vector<uint8_t>(16, 9));
  mb->return_buffer(std::vector<uint8_t>(32, 7));  // only the second is kept
  auto spare = mb->take_buffer();
  EXPECT_EQ(spare.size(), 32u);
  EXPECT_EQ(spare[0], 7);
  EXPECT_EQ(mb->take_buffer().capacity(), 0u);
}

TEST(FrameMailbox, ClearDropsPictureAndSpareButNotClosed) {
  auto mb = FrameMailbox::make();
  mb->put(frame_of(1, 8));
  mb->return_buffer(std::vector<uint8_t>(8));
  mb->clear();
  EXPECT_EQ(mb->take_buffer().capacity(), 0u);
  auto t = mb->take_wait(0ms);
  EXPECT_FALSE(t.frame);
  EXPECT_FALSE(t.closed);
}

TEST(FrameMailbox, CloseWakesAWaitingEncoderAtOnce) {
  auto mb = FrameMailbox::make();
  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    mb->close();
  });
  auto start = std::chrono::steady_clock::now();
  auto t = mb->take_wait(10s);
  closer.join();
  EXPECT_FALSE(t.frame);
  EXPECT_TRUE(t.closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(FrameMailbox, PictureBeforeCloseIsStillDelivered) {
  auto mb = FrameMailbox::make();
  mb->put(frame_of(5, 4));
  {
    MailboxCloser closer(mb);  // the capture thread ending
  }
  auto t = mb->take_wait(1s);
  ASSERT_TRUE(t.frame);
  EXPECT_EQ(t.frame->pixels[0], 5);
  auto after = mb->take_wait(1s);
  EXPECT_FALSE(after.frame);
  EXPECT_TRUE(after.closed);
}

TEST(FrameMailbox, TimeoutReturnsEmptyOpenAfterTheLimit) {
  auto mb = FrameMailbox::make();
  auto start = std::chrono::steady_clock::now();
  auto t = mb->take_wait(100ms);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(t.frame);
  EXPECT_FALSE(t.closed);
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 2s);
}

TEST(FrameMailbox, PutWakesTheWaiterWithThePicture) {
  auto mb = FrameMailbox::make();
  std::thread producer([&] {
    std::this_thread::sleep_for(10ms);
    mb->put(frame_of(8, 4));
  });
  auto t = mb->take_wait(10s);
  producer.join();
  ASSERT_TRUE(t.frame);
  EXPECT_EQ(t.frame->pixels[0], 8);
}

TEST(FrameMailbox, BuffersCirculateWithoutNewAllocations) {
  auto mb = FrameMailbox::make();
  std::optional<CapturedFrame> held;
  std::vector<const uint8_t*> seen;
  for (int i = 0; i < 6; ++i) {
    auto buf = mb->take_buffer();
    buf.resize(4096);
    seen.push_back(buf.data());
    CapturedFrame f;
    f.pixels = std::move(buf);
    mb->put(std::move(f));
    auto t = mb->take_wait(0ms);
    ASSERT_TRUE(t.frame);
    if (held) mb->return_buffer(std::move(held->pixels));
    held = std::move(t.frame);
  }
  // From the third frame on only two buffers take turns.
  for (size_t i = 2; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i - 2]);
}

}  // namespace
}  // namespace quelt
