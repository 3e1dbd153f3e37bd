#include "proto/framing.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace quelt {
namespace {

uint16_t fletcher_reference(ByteView data) {
  uint32_t s1 = 0, s2 = 0;
  for (uint8_t b : data) {
    s1 = (s1 + b) % 255;
    s2 = (s2 + s1) % 255;
  }
  return static_cast<uint16_t>(s2 * 256 + s1);
}

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Reassembles fragments the way a viewer does: any order, duplicates and
// out-of-range indices ignored, checksum verified at the end.
std::optional<Bytes> reassemble(const std::vector<Bytes>& datagrams) {
  std::optional<FragmentHeader> first;
  std::map<uint16_t, Bytes> parts;
  for (const auto& d : datagrams) {
    auto h = proto_fragment_header_read(d);
    if (!h) return std::nullopt;
    if (!first) first = h;
    if (h->index >= first->count || parts.count(h->index)) continue;
    parts[h->index] = Bytes(d.begin() + kFragmentHeaderSize, d.end());
  }
  if (!first || parts.size() != first->count) return std::nullopt;
  Bytes out;
  for (auto& [i, p] : parts) out.insert(out.end(), p.begin(), p.end());
  if (fletcher16(out) != first->checksum) return std::nullopt;
  return out;
}

TEST(Fletcher16, KnownValues) {
  EXPECT_EQ(fletcher16({}), 0);
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(fletcher16(abc), 0x4C27);
}

TEST(Fletcher16, MatchesPerByteDefinitionAtEveryLengthAndAlignment) {
  Bytes all_ff(20010, 0xFF);
  Bytes data = random_bytes(20010, 7);
  for (size_t len : {1, 15, 16, 17, 31, 255, 4095, 4096, 4097, 8192, 12345, 19999}) {
    for (size_t off : {0, 1, 3}) {
      ByteView v(data.data() + off, len);
      EXPECT_EQ(fletcher16(v), fletcher_reference(v)) << len << "+" << off;
      ByteView f(all_ff.data() + off, len);
      EXPECT_EQ(fletcher16(f), fletcher_reference(f)) << "ff " << len << "+" << off;
    }
  }
}

TEST(FragmentFrame, EmptyFrameIsOneHeaderOnlyDatagram) {
  auto r = proto_fragment_frame({}, 0, 9, frame_flags::kKeyframe, 77, 1200);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].size(), 20u);
  auto h = proto_fragment_header_read((*r)[0]);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, (FragmentHeader{1, 0, 0, 1, 0, 9, 77}));
}

TEST(FragmentFrame, CountsAndSizes) {
  struct Case {
    size_t len, max, count, last;
  } cases[] = {
      {1180 * 3, 1200, 3, 1180},   // exact multiple: all full
      {1180 * 3 + 1, 1200, 4, 1},  // one more byte: a one-byte tail
      {1, 1200, 1, 1},
      {100, 21, 100, 1},  // one payload byte per datagram
  };
  for (const auto& c : cases) {
    Bytes frame = random_bytes(c.len, 1);
    auto r = proto_fragment_frame(frame, 2, 5, 0, 0, c.max);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->size(), c.count) << c.len;
    for (size_t i = 0; i + 1 < r->size(); ++i) EXPECT_EQ((*r)[i].size(), c.max);
    EXPECT_EQ(r->back().size(), 20 + c.last);
    auto back = reassemble(*r);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, frame);
  }
}

TEST(FragmentFrame, HeaderFieldsAreSharedAndLittleEndian) {
  Bytes frame = random_bytes(5000, 3);
  auto r = proto_fragment_frame(frame, 0x13, 0x01020304, 0x1F, 0x1122334455667788ull, 1200);
  ASSERT_TRUE(r.ok());
  const uint16_t sum = fletcher16(frame);
  for (size_t i = 0; i < r->size(); ++i) {
    const Bytes& d = (*r)[i];
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(d[1], 0x3F);  // only the low four bits of flags and stream survive
    EXPECT_EQ(d[2] | (d[3] << 8), static_cast<int>(i));
    EXPECT_EQ(d[4] | (d[5] << 8), static_cast<int>(r->size()));
    EXPECT_EQ(d[6], sum & 0xFF);
    EXPECT_EQ(d[7], sum >> 8);
    EXPECT_EQ((Bytes{d.begin() + 8, d.begin() + 20}),
              (Bytes{0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
  }
}

TEST(FragmentFrame, ReassemblesOutOfOrderWithDuplicatesAndCatchesCorruption) {
  Bytes frame = random_bytes(10000, 4);
  auto r = proto_fragment_frame(frame, 0, 1, 0, 0, 1200);
  ASSERT_TRUE(r.ok());
  std::vector<Bytes> shuffled = *r;
  std::mt19937 rng(5);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  shuffled.push_back(shuffled.front());
  auto back = reassemble(shuffled);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, frame);

  shuffled.back().back() ^= 0x01;  // a duplicate is ignored, even when different
  EXPECT_TRUE(reassemble(shuffled));
  (*r).back().back() ^= 0x01;
  EXPECT_FALSE(reassemble(*r));
}

TEST(FragmentFrame, RefusesFrameNeedingTooManyFragments) {
  Bytes frame(65536, 0);  // one payload byte each: 65,536 fragments
  auto r = proto_fragment_frame(frame, 0, 0, 0, 0, 21);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "frame too large to fragment");
  Bytes fits(65535, 0);
  auto ok = proto_fragment_frame(fits, 0, 0, 0, 0, 21);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 65535u);
}

TEST(Retransmit, BuildAndParse) {
  const uint16_t idx[] = {0, 7, 65535};
  Bytes b = proto_retransmit_request_build(3, 0xDEADBEEF, idx);
  EXPECT_EQ(b.size(), 14u);
  EXPECT_EQ(b[0], 10);
  auto r = proto_retransmit_request_parse(b);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (RetransmitRequest{3, 0xDEADBEEF, {0, 7, 65535}}));
}

TEST(Retransmit, ParseTable) {
  struct Case {
    Bytes in;
    std::optional<std::vector<uint16_t>> want;
  } cases[] = {
      {{10, 1, 0, 0, 5, 0, 0, 0}, std::vector<uint16_t>{}},                     // n = 0
      {{10, 1, 3, 0, 5, 0, 0, 0, 1, 0, 2, 0}, std::nullopt},                    // claims 3 in 12 bytes
      {{10, 1, 1, 0, 5, 0, 0, 0, 9, 0, 0xAA, 0xBB}, std::vector<uint16_t>{9}},  // trailing bytes ignored
      {{11, 1, 0, 0, 5, 0, 0, 0}, std::nullopt},                                // wrong kind
      {{10, 1, 0, 0, 5, 0, 0}, std::nullopt},                                   // short
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = proto_retransmit_request_parse(c.in);
    ASSERT_EQ(r.has_value(), c.want.has_value());
    if (r) {
      EXPECT_EQ(r->indices, *c.want);
    }
  }
}

TEST(PacketHeader, LayoutAndCapacity) {
  Bytes h = proto_packet_header(DatagramKind::kOpusAudio, 0x01020304, 10000, 2, 960);
  EXPECT_EQ(h, (Bytes{7, 2, 0, 0, 4, 3, 2, 1, 0x10, 0x27, 0, 0, 0, 0, 0, 0}));
  EXPECT_GE(h.capacity(), 16u + 960u);
  auto back = proto_packet_header_read(h);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (PacketHeader{7, 2, 0x01020304, 10000}));
  EXPECT_FALSE(proto_packet_header_read(ByteView(h.data(), 15)));
}

TEST(Pointer, LayoutAndReadingBack) {
  const PointerDatagram p{2, pointer_flags::kVisible | pointer_flags::kInVideo, 0x01020304, 0.5f, -2.0f};
  const auto d = proto_pointer_write(p);
  EXPECT_EQ(Bytes(d.begin(), d.end()), (Bytes{9, 2, 5, 0, 4, 3, 2, 1, 0, 0, 0, 0x3F, 0, 0, 0, 0xC0}));
  EXPECT_EQ(proto_pointer_read(d), p);
  Bytes longer(d.begin(), d.end());
  longer.push_back(0xEE);
  EXPECT_EQ(proto_pointer_read(longer), p);
  EXPECT_FALSE(proto_pointer_read(ByteView(d.data(), 15)));
  Bytes other(d.begin(), d.end());
  other[0] = kind_byte(DatagramKind::kPong);
  EXPECT_FALSE(proto_pointer_read(other));
}

TEST(InputRecord, RoundTripsEveryVariant) {
  Text t;
  t.len = 3;
  t.last = true;
  t.bytes = {'a', 'b', 'c'};
  std::vector<InputEvent> events = {
      MouseMove{0.25f, 0.75f, 3},
      MouseDown{2},
      MouseUp{1},
      Scroll{-3.5f, 120.0f},
      KeyDown{0x7E},
      KeyUp{0xFFFF},
      Gamepad{3, 0, 16, 1.0f},
      Gamepad{1, 1, 3, -0.5f},
      Gamepad{0, 2, 0, 1.0f},
      MouseMoveBy{-4.0f, 9.0f},
      Pen{true, 0.5f, -90, 90, 45.0f},
      t,
  };
  for (const auto& e : events) {
    InputRecord r = proto_input_encode(e);
    auto back = proto_input_decode(r);
    ASSERT_TRUE(back) << e.index();
    EXPECT_EQ(*back, e) << e.index();
  }
}

TEST(InputRecord, ExactBytes) {
  EXPECT_EQ(proto_input_encode(KeyDown{0x0102}), (InputRecord{5, 0, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(proto_input_encode(MouseMove{1.0f, 0.0f, 2}),
            (InputRecord{1, 2, 0, 0, 0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0}));
  // A gamepad kind of 2 or more is written as record kind 9 and read back as 2.
  InputRecord g = proto_input_encode(Gamepad{1, 5, 0, 1.0f});
  EXPECT_EQ(g[0], 9);
  EXPECT_EQ(std::get<Gamepad>(*proto_input_decode(g)).kind, 2);
  Text long_text;
  long_text.len = 200;
  EXPECT_EQ(proto_input_encode(long_text)[1], 10);  // len written as at most 10
}

TEST(InputRecord, DecodeEdgeCases) {
  InputRecord text_too_long{12, 0x8B};
  EXPECT_FALSE(proto_input_decode(text_too_long));
  InputRecord kind0{0}, kind13{13}, kind255{255};
  EXPECT_FALSE(proto_input_decode(kind0));
  EXPECT_FALSE(proto_input_decode(kind13));
  EXPECT_FALSE(proto_input_decode(kind255));

  InputRecord pen = proto_input_encode(Pen{true, 1.5f, 0, 0, 0});
  pen[1] = 7;
  auto p = std::get<Pen>(*proto_input_decode(pen));
  EXPECT_TRUE(p.near);
  EXPECT_EQ(p.pressure, 1.0f);
}

TEST(InputRecordReader, SkipsNonEventsAndJoinsChunks) {
  Bytes stream;
  auto add = [&](const InputRecord& r) { stream.insert(stream.end(), r.begin(), r.end()); };
  add(InputRecord{13});
  add(proto_input_encode(KeyDown{4}));
  add(InputRecord{0});
  add(proto_input_encode(MouseUp{0}));
  InputRecordReader reader;
  std::vector<InputEvent> got;
  // Feed in awkward chunk sizes.
  for (size_t i = 0; i < stream.size();) {
    size_t n = std::min<size_t>(5, stream.size() - i);
    for (auto& e : reader.feed(ByteView(stream.data() + i, n))) got.push_back(e);
    i += n;
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], InputEvent(KeyDown{4}));
  EXPECT_EQ(got[1], InputEvent(MouseUp{0}));
  EXPECT_EQ(reader.pending(), 0u);
}

std::string join_all(const std::vector<Text>& events, std::vector<std::string>* messages) {
  TextJoinState st;
  std::string all;
  for (const auto& e : events) {
    if (auto t = proto_text_join(st, e)) {
      messages->push_back(*t);
      all += *t;
    }
  }
  return all;
}

TEST(TextSplit, NeverCutsCharactersAndMarksLast) {
  const std::string s = "héllo wörld é ö 日本語テキスト 🎉🎉🎉";
  auto events = proto_text_split(s);
  ASSERT_FALSE(events.empty());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_LE(events[i].len, 10);
    EXPECT_TRUE(utf8_valid(events[i].view())) << i;
    EXPECT_EQ(events[i].last, i + 1 == events.size());
  }
  std::vector<std::string> msgs;
  EXPECT_EQ(join_all(events, &msgs), s);
  EXPECT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(proto_text_split("").empty());
}

TEST(TextSplit, MessageLimits) {
  struct Case {
    std::string text;
    std::vector<size_t> sizes;
  } cases[] = {
      {std::string(4096, 'a'), {4096}},
      {std::string(4097, 'a'), {4096, 1}},
      {std::string(10000, 'b'), {4096, 4096, 1808}},
      // a two-byte character that would cross 4,096 starts the next message
      {std::string(4095, 'c') + "é", {4095, 2}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> msgs;
    EXPECT_EQ(join_all(proto_text_split(c.text), &msgs), c.text);
    std::vector<size_t> sizes;
    for (auto& m : msgs) sizes.push_back(m.size());
    EXPECT_EQ(sizes, c.sizes);
  }
}

TEST(TextJoin, OverflowAndInvalidAreDroppedWholeThenStateRecovers) {
  TextJoinState st;
  Text piece;
  piece.len = 10;
  piece.bytes.fill('x');
  // 410 pieces of 10 bytes without `last`: 4,100 bytes, past the limit.
  for (int i = 0; i < 410; ++i) EXPECT_FALSE(proto_text_join(st, piece));
  Text end;
  end.len = 1;
  end.last = true;
  end.bytes[0] = 'y';
  EXPECT_FALSE(proto_text_join(st, end));
  EXPECT_TRUE(st.buffer.empty());
  EXPECT_FALSE(st.overflow);

  Text bad;
  bad.len = 1;
  bad.last = true;
  bad.bytes[0] = 0xC3;  // a lead byte with nothing after it
  EXPECT_FALSE(proto_text_join(st, bad));

  Text empty;
  empty.last = true;
  EXPECT_FALSE(proto_text_join(st, empty));

  auto ok = proto_text_join(st, end);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "y");
  EXPECT_FALSE(proto_text_join(st, KeyDown{1}));
}

TEST(Utf8, Validity) {
  EXPECT_TRUE(utf8_valid("plain"));
  EXPECT_TRUE(utf8_valid("é日🎉"));
  EXPECT_FALSE(utf8_valid("\xC0\x80"));          // overlong
  EXPECT_FALSE(utf8_valid("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(utf8_valid("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(utf8_valid("\xE6\x97"));          // truncated
  EXPECT_FALSE(utf8_valid("\x80"));
}

}  // namespace
}  // namespace quelt
