#include <gtest/gtest.h>

#include "json/nlohmann.h"
#include "json/record.h"
#include "messages/connection_entry.h"
#include "messages/rich_clip.h"
#include "messages/stream_header.h"

namespace quelt::messages {
namespace {

using json::from_json;
using json::to_json;

TEST(Header, SizeAloneReadsWithDefaults) {
  auto h = from_json<Header>(R"({"size":0})");
  ASSERT_TRUE(h.ok()) << h.message();
  EXPECT_EQ(*h, Header{});
  auto missing = from_json<Header>(R"({"text":"x","unknown":[1]})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "missing field `size` at line 1 column 26");
  auto twice = from_json<Header>(R"({"size":1,"size":2})");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.message(), "duplicate field `size` at line 1 column 16");
}

TEST(Header, ClipboardPictureHead) {
  Header h{"", std::nullopt, "image/png", 1234, false, std::nullopt};
  EXPECT_EQ(to_json(h), R"({"text":"","html":null,"mime":"image/png","size":1234,"paste":false})");
  h.id = 9;
  EXPECT_EQ(to_json(h), R"({"text":"","html":null,"mime":"image/png","size":1234,"paste":false,"id":9})");
  auto back = from_json<Header>(to_json(h));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, h);
}

TEST(FileHeader, RequiredKeysAndRoundTrip) {
  for (const char* text : {R"({"size":3})", R"({"name":"a.txt"})"}) {
    EXPECT_FALSE(from_json<FileHeader>(text).ok()) << text;
  }
  auto f = from_json<FileHeader>(R"({"name":"a.txt","size":3,"other":{}})");
  ASSERT_TRUE(f.ok()) << f.message();
  EXPECT_FALSE(f->dir);
  EXPECT_FALSE(f->streamed);
  EXPECT_EQ(to_json(*f), R"({"name":"a.txt","size":3})");
  auto nulled = from_json<FileHeader>(R"({"name":"a","size":1,"dir":null,"streamed":true})");
  ASSERT_TRUE(nulled.ok());
  EXPECT_EQ(to_json(*nulled), R"({"name":"a","size":1,"streamed":true})");
}

TEST(StreamHead, KindLengthAndTheHeadersEachSideWrites) {
  const auto head = stream_head(StreamKind::kClipboard, R"({"size":2})");
  EXPECT_EQ(head, (std::vector<uint8_t>{0x43, 10, 0, 0, 0, '{', '"', 's', 'i', 'z', 'e', '"', ':', '2', '}'}));
  // The program's own viewer writes its clipboard head in its own order; the
  // host reads it as any clipboard upload.
  const ClipboardUploadHeader up{"text/plain", 5, "hello", true};
  const std::string text = to_json(up);
  EXPECT_EQ(text, R"({"mime":"text/plain","size":5,"text":"hello","paste":true})");
  auto read = from_json<Header>(text);
  ASSERT_TRUE(read.ok()) << read.message();
  EXPECT_EQ(*read, (Header{"hello", std::nullopt, "text/plain", 5, true, std::nullopt}));
  // A picture patch, as the host writes it and the viewer reads it.
  const PatchHeader patch{1, 2, 3, 4, 5, 640, 360, 123456};
  EXPECT_EQ(to_json(patch), R"({"stream":1,"x":2,"y":3,"w":4,"h":5,"fw":640,"fh":360,"capture_us":123456})");
  auto back = from_json<PatchHeader>(to_json(patch));
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(*back, patch);
  EXPECT_FALSE(from_json<PatchHeader>(R"({"stream":1,"x":2})").ok());
}

TEST(RichClip, EmptyObjectOrShortArray) {
  for (const char* text : {"{}", "[]"}) {
    auto r = from_json<RichClip>(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.message();
    EXPECT_EQ(*r, RichClip{});
  }
  auto two = from_json<RichClip>(R"(["t","<b>t</b>"])");
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(*two, (RichClip{"t", "<b>t</b>", std::nullopt}));
  EXPECT_EQ(to_json(*two), R"({"text":"t","html":"<b>t</b>","image":null})");
  auto four = from_json<RichClip>(R"(["t",null,null,1])");
  ASSERT_FALSE(four.ok());
  EXPECT_EQ(four.message(), "trailing characters at line 1 column 16");
  EXPECT_FALSE(from_json<RichClip>(R"({"text":"a","text":"b"})").ok());
}

TEST(Entry, DetailLeftOutWhenEmptyAndSecsDefaults) {
  Entry e{1700000000, 0, "Pixel", "refused", false, "192.0.2.1", ""};
  EXPECT_EQ(to_json(e),
            R"({"start":1700000000,"secs":0,"device":"Pixel","how":"refused","remote":false,"peer":"192.0.2.1"})");
  auto value = json::to_ordered(e);
  EXPECT_FALSE(value.contains("detail"));
  EXPECT_EQ(value.begin().key(), "start");
  EXPECT_EQ(value.dump(), to_json(e));
  auto read = from_json<Entry>(R"({"start":5,"device":"d","how":"token","peer":"::1","x":1})");
  ASSERT_TRUE(read.ok()) << read.message();
  EXPECT_EQ(read->secs, 0u);
  e.detail = "wrong token";
  auto back = from_json<Entry>(to_json(e));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, e);
}

}  // namespace
}  // namespace quelt::messages
