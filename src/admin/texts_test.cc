// The words and images of guest links: grant texts, summaries, the scope as
// JSON, and the QR code's SVG read back by a real decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "access/passes.h"
#include "admin/links.h"
#include "platform/qr.h"
#include "testing/temp_dir.h"

namespace quelt::admin {
namespace {

TEST(GrantText, DaysHoursMinutes) {
  struct Case {
    uint64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {86400, "1 day"},   {2592000, "30 days"},    {90 * 60, "2 hours"}, {36 * 3600, "36 hours"}, {3599, "60 minutes"},
      {301, "6 minutes"}, {300, "5 minutes"},      {60, "1 minute"},     {3600, "1 hour"},        {5399, "1 hour"},
      {5400, "2 hours"},  {86400 + 1, "24 hours"}, {1, "1 minute"},      {2 * 86400, "2 days"},
  };
  for (const auto& c : cases) EXPECT_EQ(grant_duration_text(c.seconds), c.text) << c.seconds;
}

TEST(LinkSummary, SentenceWithScopeWords) {
  EXPECT_EQ(link_summary(86400, Scope{}),
            "Works on one device, within 15 minutes. Gives that device 1 day of access (full control).");
  Scope notes;
  notes.view_only = true;
  notes.clipboard = false;
  notes.app = "Notes";
  EXPECT_EQ(link_summary(300, notes),
            "Works on one device, within 15 minutes. Gives that device 5 minutes of access (only Notes, view only, "
            "no clipboard).");
  Scope closed;
  closed.files = false;
  closed.clipboard = false;
  closed.ask = true;
  EXPECT_EQ(scope_describe(closed), "no files, no clipboard, asks first");
  Scope support;
  support.support = true;
  support.passkey = true;
  EXPECT_EQ(scope_describe(support), "passkey");  // the support flag adds no words
}

TEST(ScopeJson, FiveFlagsThenSupportAndAppWhenSet) {
  EXPECT_EQ(access_scope_serialize(Scope{}),
            R"({"view_only":false,"files":true,"clipboard":true,"ask":false,"passkey":false})");
  Scope s;
  s.support = true;
  s.app = "Notes";
  EXPECT_EQ(access_scope_serialize(s),
            R"({"view_only":false,"files":true,"clipboard":true,"ask":false,"passkey":false,"support":true,)"
            R"("app":"Notes"})");
}

TEST(LinkCreate, DurationFirstThenReadiness) {
  // This process has published no status, so no address either.
  messages::http::LinkReq shouted;
  shouted.duration = "24H";
  EXPECT_EQ(admin_link_create(shouted).body, R"({"error":"expected a duration like 30m, 24h or 7d"})");
  auto early = admin_link_create(messages::http::LinkReq{});
  EXPECT_EQ(early.status, 400);
  EXPECT_EQ(early.body, R"({"error":"the host isn't ready yet"})");
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(QrSvg, VersionThreeShape) {
  // 40 bytes of a link need version 3 (29 modules) at level M.
  const std::string address = "https://host.example.ts.net/#l=0123456";
  auto m = qr_matrix(address);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->width, 29);
  auto svg = link_qr_svg(address);
  ASSERT_TRUE(svg);
  EXPECT_TRUE(svg->starts_with(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 33 33" )"
                               R"(shape-rendering="crispEdges"><rect width="33" height="33" fill="#fff"/>)"
                               R"(<path d="M2 2h1v1h-1zM3 2h1v1h-1z)"))
      << *svg;
  EXPECT_TRUE(svg->ends_with(R"(" fill="#000"/></svg>)"));
  EXPECT_EQ(svg->find('\n'), std::string::npos);
  // One piece per dark module.
  size_t dark = 0;
  for (auto d : m->dark) dark += d;
  const std::string& text = *svg;
  size_t pieces = 0;
  for (size_t at = text.find("h1v1h-1z"); at != std::string::npos; at = text.find("h1v1h-1z", at + 1)) ++pieces;
  EXPECT_EQ(pieces, dark);
}

TEST(QrSvg, TooLongHasNone) { EXPECT_FALSE(link_qr_svg(std::string(8000, 'x'))); }

TEST(QrSvg, RenderedImageReadsBackAsTheLink) {
  testing::TempDir dir;
  const std::string address = "http://127.0.0.1:8080/#l=3f2a9c1d0e8b7a6f5e4d3c2b1a098765&a=Notes%20App";
  auto svg = link_qr_svg(address);
  ASSERT_TRUE(svg);
  std::ofstream(dir.path() / "qr.svg") << *svg;
  const auto png = (dir.path() / "qr.png").string();
  ASSERT_EQ(std::system(("rsvg-convert -w 330 -h 330 -o " + png + " " + (dir.path() / "qr.svg").string()).c_str()), 0);
  EXPECT_EQ(run("zbarimg --quiet --raw -Sdisable -Sqrcode.enable " + png), address + "\n");
}

}  // namespace
}  // namespace quelt::admin
