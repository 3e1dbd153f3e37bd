#include "secure/wire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <set>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "base/version.h"

namespace quelt {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads from a fixed buffer; past its end every read is short.
struct BufferSource {
  Bytes data;
  size_t at = 0;
  SecureReadExact reader() {
    return [this](std::span<uint8_t> out) {
      if (data.size() - at < out.size()) {
        at = data.size();
        return false;
      }
      std::copy_n(data.begin() + static_cast<ptrdiff_t>(at), out.size(), out.begin());
      at += out.size();
      return true;
    };
  }
};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Reads operations until the connection ends.
std::vector<SecureOp> read_all_ops(const Bytes& stream) {
  BufferSource src{stream};
  std::vector<SecureOp> ops;
  while (auto op = secure_read_op(src.reader())) ops.push_back(*op);
  return ops;
}

TEST(SecureWire, HelloIsTheProductWordAndVersionPaddedWithZeros) {
  SecureHello hello = secure_hello("0.21.0");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(hello.data()), 12), "QUELT 0.21.0");
  for (size_t i = 12; i < kSecureHelloSize; ++i) EXPECT_EQ(hello[i], 0) << i;
  EXPECT_EQ(secure_hello_ours(), secure_hello(kVersion));
}

TEST(SecureWire, HelloCheck) {
  Bytes ours(secure_hello_ours().begin(), secure_hello_ours().end());
  Bytes tail = ours;
  tail[31] = 1;
  Bytes other(kSecureHelloSize, 0);
  std::string text = "QUELT 9.9.9-other";
  std::copy(text.begin(), text.end(), other.begin());
  struct Case {
    const char* what;
    Bytes bytes;
    SecureHelloCheck want;
  } cases[] = {
      {"ours", ours, SecureHelloCheck::kMatch},
      {"text matches, tail holds a non-zero byte", tail, SecureHelloCheck::kMismatch},
      {"another build", other, SecureHelloCheck::kMismatch},
      {"closed before 32 bytes", Bytes(ours.begin(), ours.begin() + 31), SecureHelloCheck::kClosed},
      {"closed at once", {}, SecureHelloCheck::kClosed},
  };
  for (const Case& c : cases) {
    BufferSource src{c.bytes};
    EXPECT_EQ(secure_read_hello(src.reader()), c.want) << c.what;
  }
}

TEST(SecureWire, OnlyTheEightOperationsAreKnown) {
  const std::map<uint8_t, size_t> want = {{'B', 4}, {'I', 12}, {'K', 1}, {'M', 8},
                                          {'P', 0}, {'R', 0},  {'S', 0}, {'V', 1}};
  for (int b = 0; b < 256; ++b) {
    auto size = secure_op_payload_size(static_cast<uint8_t>(b));
    auto it = want.find(static_cast<uint8_t>(b));
    if (it == want.end()) {
      EXPECT_FALSE(size) << b;
      // An unknown byte ends the connection even with a plausible payload behind it.
      EXPECT_TRUE(read_all_ops(Bytes{static_cast<uint8_t>(b), 1, 2, 3, 4}).empty()) << b;
    } else {
      EXPECT_EQ(size, it->second) << b;
    }
  }
}

TEST(SecureWire, OperationStreams) {
  const Bytes kind13 = {'I', 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    Bytes stream;
    std::string want;  // one letter and its decoded value per operation read
  } cases[] = {
      {"B with two payload bytes then closed applies nothing", {'B', 0x10, 0x27}, ""},
      {"B whole", secure_op_encode(secure_op_bitrate(20'000'000)), "B20000000"},
      {"K for all displays and for display 2", cat({{'K', 0xFF}, {'K', 2}}), "K255 K2"},
      {"V 0x02 counts as on, V 0 as off", cat({{'V', 2}, {'V', 0}}), "V1 V0"},
      {"I of kind 13 is skipped and the next operation still read", cat({kind13, {'P'}}), "I- P"},
      {"M negative coordinates", secure_op_encode(secure_op_move(-5, 70000)), "M-5,70000"},
      {"R and S carry nothing", {'R', 'S'}, "R S"},
      {"an unknown byte ends the stream there", {'R', 'C', 'R'}, "R"},
      {"M short of its payload", {'M', 1, 2, 3, 4, 5, 6, 7}, ""},
  };
  for (const Case& c : cases) {
    std::string got;
    for (const SecureOp& op : read_all_ops(c.stream)) {
      if (!got.empty()) got += ' ';
      got += static_cast<char>(op.op);
      switch (op.op) {
        case SecureHelperOp::kBitrate: got += std::to_string(op.bitrate()); break;
        case SecureHelperOp::kKeyframe: got += std::to_string(op.display()); break;
        case SecureHelperOp::kVideo: got += op.video_on() ? "1" : "0"; break;
        case SecureHelperOp::kMove: got += std::to_string(op.x()) + "," + std::to_string(op.y()); break;
        case SecureHelperOp::kInput: got += op.event() ? "+" : "-"; break;
        default: break;
      }
    }
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(SecureWire, InputRecordsRoundTripAndOverlongTextIsSkipped) {
  const InputEvent key = KeyDown{65};
  auto ops = read_all_ops(secure_op_encode(secure_op_input(key)));
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].event(), key);

  // Pen pressure outside 0..1 is clamped by the record's rules.
  auto pen = read_all_ops(secure_op_encode(secure_op_input(Pen{true, 3.5f, 0, 0, 0})));
  ASSERT_EQ(pen.size(), 1u);
  ASSERT_TRUE(pen[0].event());
  EXPECT_EQ(std::get<Pen>(*pen[0].event()).pressure, 1.0f);

  Bytes overlong = secure_op_encode(secure_op_input(Text{}));
  overlong[2] = 0x80 | 11;  // length 11 with the last-chunk bit
  auto text = read_all_ops(overlong);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_FALSE(text[0].event());
}

TEST(SecureWire, TextTravelsAsChunksOfTenBytes) {
  const std::string text = "abcdefghijklmnopqrstuvwxy";  // 25 bytes
  Bytes stream;
  for (const SecureOp& op : secure_ops_for_text(text)) {
    Bytes one = secure_op_encode(op);
    stream.insert(stream.end(), one.begin(), one.end());
  }
  std::vector<SecureOp> ops = read_all_ops(stream);
  ASSERT_EQ(ops.size(), 3u);
  std::string joined;
  const size_t want_len[] = {10, 10, 5};
  for (size_t i = 0; i < ops.size(); ++i) {
    ASSERT_TRUE(ops[i].event()) << i;
    const Text t = std::get<Text>(*ops[i].event());
    EXPECT_EQ(t.len, want_len[i]);
    EXPECT_EQ(t.last, i == 2);
    joined += t.view();
  }
  EXPECT_EQ(joined, text);
}

TEST(SecureWire, EventsBecomeMovesOrRecords) {
  auto to_pixels = [](const MouseMove& m) { return std::array<int32_t, 2>{int32_t(m.x * 1000), int32_t(m.y * 100)}; };
  auto move = secure_ops_for_event(MouseMove{0.5f, 0.25f, 0}, to_pixels);
  ASSERT_EQ(move.size(), 1u);
  EXPECT_EQ(move[0].op, SecureHelperOp::kMove);
  EXPECT_EQ(move[0].x(), 500);
  EXPECT_EQ(move[0].y(), 25);
  auto click = secure_ops_for_event(MouseDown{1}, to_pixels);
  ASSERT_EQ(click.size(), 1u);
  EXPECT_EQ(click[0].event(), InputEvent(MouseDown{1}));
  EXPECT_TRUE(secure_ops_for_event(Gamepad{0, 0, 1, 1.0f}, to_pixels).empty());
  EXPECT_TRUE(secure_ops_for_event(Text{}, to_pixels).empty());
}

Bytes frame_header(uint8_t op, uint8_t display, uint8_t key, uint64_t ts, uint32_t len) {
  Bytes h = {op, display, key};
  for (int i = 0; i < 8; ++i) h.push_back(uint8_t(ts >> (8 * i)));
  for (int i = 0; i < 4; ++i) h.push_back(uint8_t(len >> (8 * i)));
  return h;
}

TEST(SecureWire, FrameStreams) {
  struct Case {
    const char* what;
    Bytes stream;
    std::optional<SecureFrame> want;
  } cases[] = {
      {"length 0 carries an empty payload", frame_header('F', 0, 1, 7, 0), SecureFrame{0, true, 7, {}}},
      {"display 3 with a payload", cat({frame_header('F', 3, 0, 1ull << 40, 2), {9, 8}}),
       SecureFrame{3, false, 1ull << 40, {9, 8}}},
      {"only bit 0 is the keyframe flag", frame_header('F', 1, 0xFE, 0, 0), SecureFrame{1, false, 0, {}}},
      {"display 4 ends the connection", cat({frame_header('F', 4, 0, 0, 1), {0}}), std::nullopt},
      {"a byte other than F", frame_header('K', 0, 0, 0, 0), std::nullopt},
      {"a length above 16 MiB", frame_header('F', 0, 0, 0, kSecureFrameMax + 1), std::nullopt},
      {"a payload cut short", cat({frame_header('F', 0, 0, 0, 3), {1, 2}}), std::nullopt},
      {"a header cut short", Bytes{'F', 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    BufferSource src{c.stream};
    EXPECT_EQ(secure_read_frame(src.reader()), c.want) << c.what;
  }
}

TEST(SecureWire, FrameOfSixteenMebibytesIsAccepted) {
  SecureFrame big{2, true, 42, Bytes(kSecureFrameMax, 0x5A)};
  BufferSource src{secure_frame_encode(big)};
  auto got = secure_read_frame(src.reader());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, big);
}

// Senders on several threads over a real socket: every operation and every
// text run arrives whole and in one piece.
TEST(SecureWire, WritersOnSeveralThreadsNeverInterleave) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  UniqueFd host(sv[0]), helper(sv[1]);
  SecureWriter writer([&](std::span<const uint8_t> b) { return fd_write_all(host.get(), b); });
  const std::string text(95, 'x');
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) writer.send(secure_ops_for_text(text));
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) writer.send(secure_op_move(i, -i));
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) writer.send(secure_op_bitrate(uint32_t(i)));
  });
  int texts = 0, moves = 0, bitrates = 0;
  int in_text = 0;
  SecureReadExact read = [&](std::span<uint8_t> out) { return fd_read_exact(helper.get(), out); };
  for (int n = 0; n < kRounds * 12; ++n) {
    auto op = secure_read_op(read);
    ASSERT_TRUE(op);
    if (op->op == SecureHelperOp::kInput) {
      ++in_text;
      const Text t = std::get<Text>(*op->event());
      if (t.last) {
        EXPECT_EQ(in_text, 10);
        in_text = 0;
        ++texts;
      }
      continue;
    }
    EXPECT_EQ(in_text, 0) << "an operation inside a text run";
    if (op->op == SecureHelperOp::kMove) {
      EXPECT_EQ(op->x(), -op->y());
      EXPECT_EQ(op->x(), moves++);
    } else {
      ASSERT_EQ(op->op, SecureHelperOp::kBitrate);
      EXPECT_EQ(op->bitrate(), uint32_t(bitrates++));
    }
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(texts, kRounds);
  EXPECT_EQ(moves, kRounds);
  EXPECT_EQ(bitrates, kRounds);
  // The writer reports a closed peer as a failure instead of raising SIGPIPE.
  helper.reset();
  EXPECT_FALSE(writer.send(secure_op_plain(SecureHelperOp::kRelease)));
}

}  // namespace
}  // namespace quelt
