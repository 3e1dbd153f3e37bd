#include "viewer/probe.h"

#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"
#include "viewer/typed_keys.h"

namespace quelt::viewer {
namespace {

TEST(TypedKeys, NamesAndTypedCharacters) {
  struct NameCase {
    const char* name;
    std::optional<uint16_t> code;
  };
  for (const NameCase& c : std::initializer_list<NameCase>{{"q", 12},
                                                           {"Q", std::nullopt},
                                                           {"a", 0},
                                                           {"\\", 42},
                                                           {"|", 42},
                                                           {"`", 50},
                                                           {"enter", 36},
                                                           {"f1", 122},
                                                           {"f12", 111},
                                                           {"pageup", 116},
                                                           {"up", 126},
                                                           {" ", std::nullopt},
                                                           {"Enter", std::nullopt},
                                                           {"", std::nullopt}}) {
    EXPECT_EQ(mac_keycode_for_char(c.name), c.code) << c.name;
  }
  struct TypedCase {
    char32_t c;
    std::optional<TypedKey> key;
  };
  for (const TypedCase& c : std::initializer_list<TypedCase>{{U'Q', TypedKey{12, true}},
                                                             {U'q', TypedKey{12, false}},
                                                             {U'@', TypedKey{19, true}},
                                                             {U'|', TypedKey{42, true}},
                                                             {U'\\', TypedKey{42, false}},
                                                             {U'\n', TypedKey{36, false}},
                                                             {U'\t', TypedKey{48, false}},
                                                             {U' ', TypedKey{49, false}},
                                                             {U'"', TypedKey{39, true}},
                                                             {U'?', TypedKey{44, true}},
                                                             {U'~', TypedKey{50, true}},
                                                             {U'\r', std::nullopt},
                                                             {U'\u00e9', std::nullopt},
                                                             {U'\U0001F44B', std::nullopt}}) {
    EXPECT_EQ(mac_key_for_typed_char(c.c), c.key) << static_cast<uint32_t>(c.c);
  }
  // Each of the 21 shifted characters of a US keyboard is its unshifted key with Shift.
  const std::string shifted = "~!@#$%^&*()_+{}|:\"<>?", plain = "`1234567890-=[]\\;',./";
  ASSERT_EQ(shifted.size(), 21u);
  for (size_t i = 0; i < shifted.size(); ++i) {
    auto key = mac_key_for_typed_char(static_cast<char32_t>(shifted[i]));
    ASSERT_TRUE(key) << shifted[i];
    EXPECT_EQ(*key, (TypedKey{*mac_keycode_for_char(std::string(1, plain[i])), true})) << shifted[i];
  }
}

TEST(ProbeKeys, PausesAndKeysInOrder) {
  using Steps = std::vector<ProbeKeyStep>;
  struct Case {
    const char* text;
    Steps steps;
  };
  const TypedKey a{0, false}, big_b{11, true}, backslash{42, false}, ret{36, false};
  for (const Case& c : std::initializer_list<Case>{
           {"a{wait:2}B", Steps{a, ProbePause{2}, big_b}},
           {"{wait:x}a", Steps{ProbePause{1}, a}},
           {"{wait:}a", Steps{ProbePause{1}, a}},
           {"{wait:+3}", Steps{ProbePause{3}}},
           {"{wait:-3}", Steps{ProbePause{1}}},
           {"{wait:99999999999999999999}", Steps{ProbePause{1}}},
           {"{wait:5", Steps{ProbePause{5}}},               // no closing brace: the rest is the number
           {"{wait:5 a", Steps{ProbePause{1}}},             // ... and it is not a number
           {"\\n", Steps{backslash, TypedKey{45, false}}},  // no escapes here
           {"a\n", Steps{a, ret}},
           {"\xC3\xA9"
            "a\r",
            Steps{a}},  // keyless characters are left out
           {"\xFF"
            "a",
            Steps{a}},  // so is a broken byte
           {"{wai", Steps{TypedKey{33, true}, TypedKey{13, false}, a, TypedKey{34, false}}},
       }) {
    EXPECT_EQ(probe_key_steps(c.text), c.steps) << c.text;
  }
  EXPECT_EQ(probe_key_events(big_b), (std::vector<InputEvent>{KeyDown{56}, KeyDown{11}, KeyUp{11}, KeyUp{56}}));
  EXPECT_EQ(probe_key_events(a), (std::vector<InputEvent>{KeyDown{0}, KeyUp{0}}));
}

TEST(ProbeInput, TheBatchMovesThenCommandTabThenHAndI) {
  EXPECT_EQ(probe_input_events(),
            (std::vector<InputEvent>{MouseMove{0.5f, 0.25f, 0}, KeyDown{55}, KeyDown{48}, KeyUp{48}, KeyUp{55},
                                     KeyDown{4}, KeyUp{4}, KeyDown{34}, KeyUp{34}}));
}

TEST(ProbeReport, StatusLineAndMessages) {
  ViewerStats stats;
  stats.width = 1280;
  stats.height = 720;
  stats.codec = "H.264";
  stats.frames_total = 151;
  stats.fps = 29.6;
  stats.latency_ms = 12.34;
  stats.rtt_ms = 0.26;
  stats.mbps = 3.456;
  EXPECT_EQ(probe_status_line(LinkLive{}, stats, 2, {"welcome", "layout"}),
            "status Live \xC2\xB7 1280x720 H.264 \xC2\xB7 2 streams \xC2\xB7 151 frames decoded \xC2\xB7 30 fps "
            "\xC2\xB7 12.3 ms capture-to-decode \xC2\xB7 rtt 0.3 ms \xC2\xB7 3.46 Mb/s \xC2\xB7 messages "
            "[\"welcome\", \"layout\"]\n");
  EXPECT_EQ(probe_status_line(LinkConnecting{"can't reach \"x\""}, ViewerStats{}, 0, {}),
            "status Connecting(\"can't reach \\\"x\\\"\") \xC2\xB7 0x0  \xC2\xB7 0 streams \xC2\xB7 0 frames decoded "
            "\xC2\xB7 0 fps \xC2\xB7 0.0 ms capture-to-decode \xC2\xB7 rtt 0.0 ms \xC2\xB7 0.00 Mb/s \xC2\xB7 "
            "messages []\n");
  EXPECT_EQ(probe_link_debug(LinkRefused{"denied\n"}), "Refused(\"denied\\n\")");

  using J = nlohmann::ordered_json;
  std::vector<J> messages = {J::parse(R"({"t":"welcome"})"),
                             J::parse(R"({"t":5})"),
                             J::parse(R"([1])"),
                             J::parse(R"({"x":1})"),
                             J::parse(R"({"t":"sharp","mode":"lossless"})"),
                             J::parse(R"({"t":"sharp","mode":{"a":[1, 2]}})"),
                             J::parse(R"({"t":"layout"})")};
  EXPECT_EQ(probe_message_types(messages), (std::vector<std::string>{"welcome", "sharp", "sharp", "layout"}));
  EXPECT_EQ(probe_sharp_mode(messages), R"({"a":[1,2]})");  // the newest one, compact
  messages.resize(5);
  EXPECT_EQ(probe_sharp_mode(messages), "\"lossless\"");
  messages.push_back(J::parse(R"({"t":"sharp"})"));
  EXPECT_EQ(probe_sharp_mode(messages), "null");
  messages.resize(2);
  EXPECT_EQ(probe_sharp_mode(messages), "");
}

std::vector<uint8_t> slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ProbeSave, ThePngHoldsThePictureAndReplacesTheFileWhole) {
  testing::TempDir dir;
  Picture picture;
  picture.width = 7;
  picture.height = 3;
  for (uint32_t i = 0; i < picture.width * picture.height; ++i) {
    picture.bgra.insert(picture.bgra.end(), {uint8_t(i * 11), uint8_t(200 - i), uint8_t(i * 3), 255});
  }
  const auto path = dir.path() / "shot.png";
  std::ofstream(path) << "an older file";
  ASSERT_TRUE(probe_save_png(picture, path));

  std::vector<uint8_t> png = slurp(path);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  EXPECT_EQ(image.width, 7u);
  EXPECT_EQ(image.height, 3u);
  EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_ALPHA);
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> back(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
  EXPECT_EQ(back, picture.bgra);
  // Only the picture is left in the folder: the temporary name is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

  EXPECT_FALSE(probe_save_png(Picture{}, dir.path() / "empty.png"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "empty.png"));
}

TEST(ViewerProbeRun, ABadControlOrNoHostEndsAsTheProbeSays) {
  // Nobody listens on port 9 of loopback: the link never goes live, so the
  // status line says Connecting and the probe ends without frames.
  // The viewer's key and preferences stay in a folder of the test's own.
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv config("QUELT_CONFIG_DIR", dir.path().string());
  std::string printed;
  ViewerProbe options;
  options.target = "http://127.0.0.1:9";
  options.seconds = 1;
  options.controls = {"{\"t\":\"x\"}", "not json"};
  auto r = viewer_probe(options, [&](std::string_view s) { printed += s; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "no frames decoded");
  EXPECT_EQ(printed.rfind("status Connecting(", 0), 0u) << printed;
  EXPECT_NE(printed.find("0 frames decoded"), std::string::npos) << printed;

  // With no time at all nothing is polled.
  printed.clear();
  options.seconds = 0;
  r = viewer_probe(options, [&](std::string_view s) { printed += s; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "no frames decoded");
}

}  // namespace
}  // namespace quelt::viewer
