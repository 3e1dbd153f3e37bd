#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "selftest/checks_shared.h"
#include "selftest/json_match.h"
#include "selftest/mcp_call.h"
#include "selftest/report.h"

namespace quelt::selftest {
namespace {

using nlohmann::json;

TEST(SelftestReport, MarksDetailsAndSummary) {
  std::vector<CheckResult> results = {{"connect", true, "Live"}, {"sound", false, "no packets"}, {"chat", true, ""}};
  EXPECT_EQ(report_text(results), "\n✓ connect — Live\n✗ sound — no packets\n✓ chat\n2 of 3 passed\n");
  auto outcome = report_outcome(results);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.message(), "1 failed");
  results[1].passed = true;
  EXPECT_TRUE(report_outcome(results));
  EXPECT_EQ(report_text({}), "\n0 of 0 passed\n");
  // A skipped check is neither passed nor failed; the summary counts it.
  results.push_back(skipped_check("microphone", "a sound server"));
  EXPECT_EQ(report_text(results),
            "\n✓ connect — Live\n✓ sound — no packets\n✓ chat\n○ microphone — skipped: needs a sound server\n"
            "4 of 4 passed or skipped (1 skipped)\n");
  EXPECT_TRUE(report_outcome(results));
  results[1].passed = false;
  EXPECT_EQ(report_outcome(results).message(), "1 failed");
}

TEST(SelftestJson, StrictEqualityKeepsIntegersAndFloatsApart) {
  struct Case {
    json a, b;
    bool equal;
  } cases[] = {
      {json(1000), json(1000.0), false},
      {json(1000), json(1000u), true},
      {json(-1), json(static_cast<uint64_t>(-1)), false},
      {json(1.5), json(1.5), true},
      {json::array({1000, 700}), json::array({1000, 700}), true},
      {json::array({1000, 700}), json::array({1000.0, 700.0}), false},
      {json::array({1, 2}), json::array({2, 1}), false},
      {json{{"a", 1}, {"b", json::array({true})}}, json{{"b", json::array({true})}, {"a", 1}}, true},
      {json{{"a", 1}}, json{{"a", 1}, {"b", 2}}, false},
      {json("x"), json("x"), true},
      {json(true), json(1), false},
      {json(nullptr), json(nullptr), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_strict_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
    EXPECT_EQ(json_strict_equal(c.b, c.a), c.equal) << c.b.dump() << " vs " << c.a.dump();
  }
  EXPECT_TRUE(json_number_is(json(12), 12));
  EXPECT_TRUE(json_number_is(json(12.0), 12));
  EXPECT_FALSE(json_number_is(json("12"), 12));
  EXPECT_TRUE(json_integer_is(json(0), 0));
  EXPECT_TRUE(json_integer_is(json(0u), 0));
  EXPECT_FALSE(json_integer_is(json(0.0), 0));
}

TEST(SelftestPredicates, VerdictsOnTheTestHostsAnswers) {
  auto input = [](json events) { return json{{"events", std::move(events)}}; };
  json press = {{"t", "gamepad"}, {"kind", 0}, {"value", 1}};
  json move = {{"t", "moveBy"}, {"dx", 12.0}, {"dy", 0}};
  EXPECT_TRUE(gamepad_moved_in(input({move, press})));
  EXPECT_TRUE(gamepad_moved_in(input({{{"t", "gamepad"}, {"kind", 0}, {"value", 1.0}}, move})));
  EXPECT_FALSE(gamepad_moved_in(input({{{"t", "gamepad"}, {"kind", 0.0}, {"value", 1}}, move})));
  EXPECT_FALSE(gamepad_moved_in(input({press})));
  EXPECT_FALSE(gamepad_moved_in(json{{"events", "none"}}));

  std::vector<json> privacy = {json(true), json(false), json(true), json(false)};
  EXPECT_TRUE(privacy_toggled_in(privacy, 2));
  EXPECT_FALSE(privacy_toggled_in(privacy, 1));
  EXPECT_FALSE(privacy_toggled_in(privacy, 10));  // a baseline past the end sees nothing new
  EXPECT_FALSE(privacy_toggled_in({json(false), json(true)}, 0));

  EXPECT_TRUE(fit_requested_in(json{{"requests", json::array({json::array({800, 600}), json::array({1000, 700})})}}));
  EXPECT_FALSE(fit_requested_in(json{{"requests", json::array({json::array({1000.0, 700.0})})}}));
  EXPECT_FALSE(fit_requested_in(json{{"requests", json::object()}}));

  EXPECT_TRUE(extend_size_in({json{{"size", json::array({1280, 800})}}}));
  EXPECT_FALSE(extend_size_in({json{{"size", json::array({1280, 801})}}, json::array()}));

  std::vector<uint8_t> png = test_png();
  std::string b64 = base64::encode(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  EXPECT_TRUE(host_clip_image_in(json{{"image", b64}}, png));
  EXPECT_FALSE(host_clip_image_in(json{{"image", b64.substr(0, b64.size() - 4)}}, png));
  EXPECT_FALSE(host_clip_image_in(json{{"image", nullptr}}, png));
}

TEST(SelftestPredicates, TestPictureIsTwoByTwoRgba) {
  std::vector<uint8_t> png = test_png();
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  EXPECT_EQ(image.width, 2u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_ALPHA);
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
  EXPECT_EQ(px, (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}));
}

TEST(SelftestEvents, ErrorMessagesAsJsonText) {
  using ojson = nlohmann::ordered_json;
  std::vector<ojson> events = {ojson{{"t", "error"}, {"msg", "no"}}, ojson{{"t", "chat"}, {"msg", "hi"}},
                               ojson{{"t", "_error"}}, ojson{{"t", "_error"}, {"msg", 3}}, ojson("error")};
  EXPECT_EQ(error_messages(events), (std::vector<std::string>{"\"no\"", "null", "3"}));
}

TEST(SelftestMcp, AnswerIsTheTextOfTheReplyWithIdTwo) {
  EXPECT_EQ(mcp_confirm_answer("{\"id\":1}\nnot json\n{\"jsonrpc\":\"2.0\",\"method\":\"x\"}\n"
                               "{\"id\":3,\"result\":{\"content\":[{\"text\":\"other\"}]}}\n"
                               "{\"id\":2,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"Approved\"}]}}\n"),
            std::optional<std::string>("Approved"));
  EXPECT_EQ(mcp_confirm_answer("{\"id\":1}\n{\"id\":2,\"result\":{\"content\":[]}}\n"), std::nullopt);
  EXPECT_EQ(mcp_confirm_answer("{\"id\":1}\n{\"id\":2.0,\"result\":{\"content\":[{\"text\":\"x\"}]}}\n"), std::nullopt);
  EXPECT_EQ(mcp_confirm_answer(""), std::nullopt);
  // The lines sent are compact JSON, one per line, ids 1 and 2.
  auto input = mcp_call_input();
  size_t lines = 0;
  for (size_t pos = 0, end; (end = input.find('\n', pos)) != std::string::npos; pos = end + 1, ++lines) {
    auto line = json::parse(input.substr(pos, end - pos));
    EXPECT_EQ(line["jsonrpc"], "2.0");
  }
  EXPECT_EQ(lines, 3u);
}

TEST(SelftestMcp, AsksAChildProgramAndDeletesTheTokenFile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("quelt-mcp-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path fake = dir / "fake-server";
  const fs::path token = dir / "token";
  const fs::path seen = dir / "args";
  {
    std::ofstream f(fake);
    // Answers each request line as a server would, and keeps its arguments.
    f << "#!/bin/sh\n"
         "echo \"$@\" > '"
      << seen.string()
      << "'\n"
         "while read -r line; do\n"
         "  case \"$line\" in\n"
         "    *'\"id\":1'*) echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}' ;;\n"
         "    *'\"id\":2'*) echo 'noise'; echo "
         "'{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"Approved\"}]}}' ;;\n"
         "  esac\n"
         "done\n";
  }
  fs::permissions(fake, fs::perms::owner_all);
  std::ofstream(token) << "secret";
  EXPECT_EQ(mcp_call_program(fake, "http://127.0.0.1:9/mcp", token, std::chrono::seconds(10)),
            std::optional<std::string>("Approved"));
  EXPECT_FALSE(fs::exists(token));
  std::ifstream args(seen);
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line, "mcp --url http://127.0.0.1:9/mcp --token-file " + token.string());

  // A child that never answers is ended by the limit, and the file still goes.
  std::ofstream(fake) << "#!/bin/sh\nexec sleep 30\n";
  std::ofstream(token) << "secret";
  EXPECT_EQ(mcp_call_program(fake, "u", token, std::chrono::seconds(1)), std::nullopt);
  EXPECT_FALSE(fs::exists(token));
  EXPECT_EQ(mcp_call_program(dir / "missing", "u", token, std::chrono::seconds(1)), std::nullopt);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quelt::selftest
