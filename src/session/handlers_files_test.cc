// The file browser, file fetches and the file picker driven through whole
// owner sessions over loopback with our own client: what each request
// answers, what it changes on disk, and the paths that must stay refused.
#include "session/handlers_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "base/base64.h"
#include "files/thumbnail.h"
#include "messages/stream_header.h"
#include "session/files_send.h"
#include "session/session_testing.h"
#include "testing/temp_dir.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

// What the tests' coroutines hand back through the harness's `got`: named
// with linkage, as the frame its template makes of each needs wherever
// this file is compiled (GCC warns of one of a type without, once the
// file is part of a unity unit).
namespace quelt::session::handlers_files_results {

struct Fetched {
  std::vector<std::string> streams;
  std::vector<std::string> answers;
};

}  // namespace quelt::session::handlers_files_results

namespace quelt::session {
namespace {

namespace fs = std::filesystem;
using messages::ServerMsg;
using testing::SessionHarness;

void write_file(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << body;
}

uint32_t be32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint32_t(uint8_t(b[at + 3]));
}

// A thumbnail as "png WxH" from its PNG header, or what is wrong with it.
std::string thumb_text(const std::string& data_url) {
  const std::string prefix = "data:image/png;base64,";
  if (data_url.rfind(prefix, 0) != 0) return "not a PNG data URL";
  auto png = base64::decode_canonical(std::string_view(data_url).substr(prefix.size()));
  if (!png || png->size() < 24 || png->substr(0, 8) != "\x89PNG\r\n\x1a\n" || png->substr(12, 4) != "IHDR") {
    return "not a PNG";
  }
  return "png " + std::to_string(be32(*png, 16)) + "x" + std::to_string(be32(*png, 20));
}

bool ticket_shape(const std::string& t) {
  return t.size() == 36 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The file browser's answers in a form a table can hold; nullopt for the
// session's other messages.
std::optional<std::string> summary(const ServerMsg& m) {
  if (auto* e = std::get_if<messages::server::Error>(&m)) return "error: " + e->msg;
  if (auto* t = std::get_if<messages::server::FilesThumb>(&m)) {
    return "thumb " + t->path + " " + (t->data ? thumb_text(*t->data) : "none");
  }
  auto* f = std::get_if<messages::server::Files>(&m);
  if (!f) return std::nullopt;
  std::string out = "files " + f->path + " [";
  for (size_t i = 0; i < f->entries.size(); ++i) {
    out += (i ? "," : "") + f->entries[i].name + (f->entries[i].dir ? "/" : "");
  }
  out += "]";
  if (f->truncated) out += " truncated";
  if (f->req) out += " req=" + std::to_string(*f->req);
  if (f->error) out += " error=" + *f->error;
  // A listing carries a fresh ticket; a failed one none.
  if (f->error ? !f->ticket.empty() : !ticket_shape(f->ticket)) out += " bad ticket";
  return out;
}

// Joins as the owner and reads on to the welcome.
wt::Task<Result<testing::Viewer>> join_welcomed(SessionHarness& h) {
  auto s = co_await wt::connect(h.io(), h.client());
  if (!s) co_return s.error();
  auto c = co_await testing::open_control(*s, testing::kOwnerToken);
  if (!c) co_return c.error();
  for (;;) {
    auto m = co_await testing::next_msg(*c);
    if (!m) co_return m.error();
    if (std::holds_alternative<messages::server::Welcome>(*m)) break;
  }
  co_return testing::Viewer{*s, *c};
}

// Sends one request and reads the browser's answers until `count` final
// ones (`files` or `filesThumb`) have come.
wt::Task<Result<std::vector<std::string>>> ask(testing::Viewer& v, std::string json, size_t count = 1) {
  if (auto sent = co_await control_send_text(v.control.send, json); !sent) co_return sent.error();
  std::vector<std::string> out;
  while (count > 0) {
    auto m = co_await testing::next_msg(v.control);
    if (!m) co_return m.error();
    auto s = summary(*m);
    if (!s) continue;
    out.push_back(*s);
    if (!std::holds_alternative<messages::server::Error>(*m)) --count;
  }
  co_return out;
}

struct Row {
  std::string msg;
  std::vector<std::string> want;
};

wt::Task<Result<std::vector<std::vector<std::string>>>> ask_all(SessionHarness& h, std::vector<Row> rows) {
  auto v = co_await join_welcomed(h);
  if (!v) co_return v.error();
  std::vector<std::vector<std::string>> got;
  for (const auto& row : rows) {
    auto answer = co_await ask(*v, row.msg);
    if (!answer) co_return answer.error();
    got.push_back(std::move(*answer));
  }
  v->session.close(0, "done");
  co_return got;
}

// A home folder with a picture, hidden entries, links that point back in and
// out of it, and the host's configuration folder inside it.
class FilesThroughTheLoop : public ::testing::Test {
  quelt::testing::ScopedTestMode test_mode_;  // first: it ends last
 protected:
  void SetUp() override {
    base_ = fs::canonical(tmp_.path());
    root_ = base_ / "home";
    write_file(root_ / "Documents/report.txt", "report");
    write_file(root_ / "a.txt", "aaa");
    write_file(root_ / "b.txt", "b");
    write_file(root_ / ".hidden", "h");
    write_file(root_ / ".config/quelt/token", "secret");
    write_file(base_ / "outside/f.txt", "f");
    fs::create_symlink(base_ / "outside", root_ / "link-out");
    fs::create_symlink(base_ / "outside/f.txt", root_ / "file-out");
    fs::create_symlink(root_ / "Documents", root_ / "link-in");
    files::BgraPicture pic;
    pic.width = 320;
    pic.height = 200;
    pic.pixels.assign(pic.width * pic.height * 4, 0xff);
    auto png = files::thumbnail_png(pic);  // fits: written as it is, a 320 by 200 PNG
    ASSERT_TRUE(png) << png.message();
    write_file(root_ / "pic.png", *png);
  }
  quelt::testing::TempDir tmp_;
  quelt::testing::ScopedEnv config_{"QUELT_CONFIG_DIR", (tmp_.path() / "home/.config/quelt").string()};
  quelt::testing::ScopedEnv files_root_{"QUELT_FILES_ROOT", (tmp_.path() / "home").string()};
  fs::path base_, root_;
};

TEST_F(FilesThroughTheLoop, EachRequestAnswersAndChangesTheDiskAsItShould) {
  using V = std::vector<std::string>;
  const std::string outside = "that's outside your home folder";
  const std::string not_inside = "not a path inside your home folder";
  const std::string home = "files  [Documents/,link-in/,link-out/,a.txt,b.txt,file-out,pic.png]";
  const std::string home_trashed = "files  [Documents/,link-in/,link-out/,a.txt,file-out,pic.png]";
  const std::vector<Row> rows = {
      // Listings: the root by every name, hidden entries on request, the request number echoed.
      {R"({"t":"filesList","path":""})", V{home}},
      {R"({"t":"filesList","path":"/","req":4294967295})", V{home + " req=4294967295"}},
      {R"({"t":"filesList","path":".","hidden":true,"req":0})",
       V{"files  [.config/,Documents/,link-in/,link-out/,.hidden,a.txt,b.txt,file-out,pic.png] req=0"}},
      {R"({"t":"filesList","path":"/Documents/","req":7})", V{"files Documents [report.txt] req=7"}},
      {R"({"t":"filesList","path":"link-in"})", V{"files Documents [report.txt]"}},
      // Paths that leave the root, by name, by link, by drive or share, into the configuration folder.
      {R"({"t":"filesList","path":"../home"})", V{"files ../home [] error=" + not_inside}},
      {R"({"t":"filesList","path":"Documents/../.."})", V{"files Documents/../.. [] error=" + not_inside}},
      {R"({"t":"filesList","path":"C:/Windows"})", V{"files C:/Windows [] error=" + not_inside}},
      {R"({"t":"filesList","path":"\\\\server\\share"})", V{"files \\\\server\\share [] error=" + not_inside}},
      {R"({"t":"filesList","path":"link-out"})", V{"files link-out [] error=" + outside}},
      {R"({"t":"filesList","path":".config/quelt"})", V{"files .config/quelt [] error=" + outside}},
      {R"({"t":"filesList","path":"a.txt"})", V{"files a.txt [] error=a.txt isn't a folder"}},
      {R"({"t":"filesList","path":"/etc"})", V{"files /etc [] error=/etc isn't there: No such file or directory"}},
      // Making a folder: the name trimmed, then the folder listed again as it was named.
      {R"({"t":"filesMkdir","path":"Documents","name":"  Reports "})", V{"files Documents [Reports/,report.txt]"}},
      {R"({"t":"filesMkdir","path":"Documents","name":"  Reports "})",
       V{"error:   Reports  already exists", "files Documents [Reports/,report.txt]"}},
      {R"({"t":"filesMkdir","path":"Documents","name":"a/b"})",
       V{"error: that name can't be used", "files Documents [Reports/,report.txt]"}},
      {R"({"t":"filesMkdir","path":"Documents","name":""})",
       V{"error: that name can't be used", "files Documents [Reports/,report.txt]"}},
      {R"({"t":"filesMkdir","path":"link-out","name":"x"})",
       V{"error: " + outside, "files link-out [] error=" + outside}},
      // Renaming: the parent listed again; names with separators, clashes, the root, links out.
      {R"({"t":"filesRename","path":"link-in/report.txt","name":"final.txt"})",
       V{"files Documents [Reports/,final.txt]"}},
      {R"({"t":"filesRename","path":"a.txt","name":"b.txt"})", V{"error: b.txt already exists", home}},
      {R"({"t":"filesRename","path":"a.txt","name":"x\\y"})", V{"error: that name can't be used", home}},
      {R"({"t":"filesRename","path":"a.txt","name":".."})", V{"error: that name can't be used", home}},
      {R"({"t":"filesRename","path":"","name":"x"})", V{"error: the home folder can't be renamed", home}},
      {R"({"t":"filesRename","path":"file-out","name":"mine.txt"})", V{"error: " + outside, home}},
      {R"({"t":"filesRename","path":"link-out/f.txt","name":"g.txt"})",
       V{"error: " + outside, "files link-out [] error=" + outside}},
      {R"({"t":"filesRename","path":"../outside/f.txt","name":"g.txt"})",
       V{"error: " + not_inside, "files ../outside [] error=" + not_inside}},
      // The Trash: the root refused, links out refused, a file moved.
      {R"({"t":"filesTrash","path":"/"})", V{"error: the home folder can't go in the Trash", home}},
      {R"({"t":"filesTrash","path":"file-out"})", V{"error: " + outside, home}},
      {R"({"t":"filesTrash","path":".config/quelt/token"})",
       V{"error: " + outside, "files .config/quelt [] error=" + outside}},
      {R"({"t":"filesTrash","path":"b.txt"})", V{home_trashed}},
      {R"({"t":"filesTrash","path":"b.txt"})", V{"error: b.txt isn't there: No such file or directory", home_trashed}},
      // Thumbnails: a picture shrunk to fit 160 by 160 with its aspect kept; none for the rest.
      {R"({"t":"filesThumb","path":"pic.png"})", V{"thumb pic.png png 160x100"}},
      {R"({"t":"filesThumb","path":"Documents"})", V{"thumb Documents none"}},
      {R"({"t":"filesThumb","path":"a.txt"})", V{"thumb a.txt none"}},
      {R"({"t":"filesThumb","path":"missing.png"})", V{"thumb missing.png none"}},
      {R"({"t":"filesThumb","path":"../home/pic.png"})", V{"thumb ../home/pic.png none"}},
  };
  SessionHarness h;
  auto got = h.run(testing::got(ask_all(h, rows)), std::chrono::seconds(60));
  ASSERT_TRUE(got) << got.message();
  ASSERT_EQ(got->size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ((*got)[i], rows[i].want) << rows[i].msg;

  EXPECT_TRUE(fs::is_directory(root_ / "Documents/Reports"));
  EXPECT_TRUE(fs::exists(root_ / "Documents/final.txt"));
  EXPECT_FALSE(fs::exists(root_ / "Documents/report.txt"));
  EXPECT_FALSE(fs::exists(root_ / "b.txt"));
  EXPECT_TRUE(fs::exists(root_ / ".Trash/b.txt"));
  EXPECT_TRUE(fs::exists(root_ / "a.txt"));
  EXPECT_TRUE(fs::exists(root_ / ".config/quelt/token"));
  EXPECT_TRUE(fs::exists(base_ / "outside/f.txt"));
  EXPECT_FALSE(fs::exists(base_ / "outside/g.txt"));
  EXPECT_FALSE(fs::exists(base_ / "outside/x"));
}

TEST_F(FilesThroughTheLoop, RequestsSentTogetherAreEachAnsweredWhileTheLoopGoesOn) {
  SessionHarness h;
  auto got = h.run(testing::got([](SessionHarness& h) -> wt::Task<Result<std::vector<std::string>>> {
    auto v = co_await join_welcomed(h);
    if (!v) co_return v.error();
    for (std::string m : {R"({"t":"filesList","path":"","req":1})", R"({"t":"filesThumb","path":"pic.png"})"}) {
      if (auto sent = co_await control_send_text(v->control.send, m); !sent) co_return sent.error();
    }
    auto answers = co_await ask(*v, R"({"t":"filesList","path":"Documents","req":2})", 3);
    v->session.close(0, "done");
    co_return answers;
  }(h)));
  ASSERT_TRUE(got) << got.message();
  // The answers may come in any order; each request has its own.
  const std::set<std::string> seen(got->begin(), got->end());
  const std::set<std::string> want = {
      "files  [Documents/,link-in/,link-out/,a.txt,b.txt,file-out,pic.png] req=1",
      "thumb pic.png png 160x100",
      "files Documents [report.txt] req=2",
  };
  EXPECT_EQ(seen, want);
}

// The `F` streams the host opened, read whole, and the control messages
// that came while waiting for them.
using Fetched = handlers_files_results::Fetched;

wt::Task<Result<Fetched>> fetch(SessionHarness& h, std::vector<std::string> msgs, size_t streams, size_t errors) {
  auto v = co_await join_welcomed(h);
  if (!v) co_return v.error();
  for (auto& m : msgs) {
    if (auto sent = co_await control_send_text(v->control.send, m); !sent) co_return sent.error();
  }
  Fetched out;
  while (out.streams.size() < streams) {
    auto u = co_await v->session.accept_uni();
    if (!u) co_return u.error();
    std::string bytes;
    for (;;) {
      auto c = co_await u->read_some(1 << 16);
      if (!c) co_return c.error();
      bytes.append(c->bytes.begin(), c->bytes.end());
      if (c->fin) break;
    }
    if (!bytes.empty() && bytes[0] == 'F') out.streams.push_back(std::move(bytes));
  }
  while (out.answers.size() < errors) {
    auto m = co_await testing::next_msg(v->control);
    if (!m) co_return m.error();
    if (auto* e = std::get_if<messages::server::Error>(&*m)) out.answers.push_back(e->msg);
  }
  v->session.close(0, "done");
  co_return out;
}

std::string stream_bytes(const std::string& name, const std::string& body) {
  messages::FileHeader header;
  header.name = name;
  header.size = body.size();
  auto head = file_stream_head(header);
  return std::string(head.begin(), head.end()) + body;
}

TEST_F(FilesThroughTheLoop, FetchesAndThePickerSendTheirFilesToTheViewer) {
  SessionHarness h;
  auto got = h.run(testing::got(
      fetch(h,
            {R"({"t":"filesFetch","path":"link-out/f.txt"})", R"({"t":"filesFetch","path":"../outside/f.txt"})",
             R"({"t":"filesFetch","path":"link-in/report.txt"})", R"({"t":"pickFiles"})"},
            2, 2)));
  ASSERT_TRUE(got) << got.message();
  const std::set<std::string> streams(got->streams.begin(), got->streams.end());
  const std::string picked = testmode_pick_path().filename().string();
  const std::set<std::string> want = {stream_bytes("report.txt", "report"), stream_bytes(picked, kTestPickText)};
  EXPECT_EQ(streams, want);
  // Each fetch runs apart, so their refusals may come in either order.
  const std::multiset<std::string> answers(got->answers.begin(), got->answers.end());
  EXPECT_EQ(answers,
            (std::multiset<std::string>{"that's outside your home folder", "not a path inside your home folder"}));
}

TEST_F(FilesThroughTheLoop, AGuestWithFilesMayPickButNotBrowse) {
  SessionHarness h({}, 4, {}, [](SessionServices& s) {
    s.admitted_adjust = [](Admitted& a) {
      a.kind = ViewerKind::Guest;
      a.perms = Perms{true, true, true, false};
      a.guest = true;
      a.info.kind = ViewerKind::Guest;
    };
  });
  const std::string refused = "The file browser is for the computer's owner.";
  auto got = h.run(testing::got(fetch(h,
                                      {R"({"t":"filesList","path":""})", R"({"t":"filesFetch","path":"a.txt"})",
                                       R"({"t":"filesTrash","path":"a.txt"})", R"({"t":"pickFiles"})"},
                                      1, 3)));
  ASSERT_TRUE(got) << got.message();
  ASSERT_EQ(got->streams.size(), 1u);
  EXPECT_EQ(got->streams[0], stream_bytes(testmode_pick_path().filename().string(), kTestPickText));
  EXPECT_EQ(got->answers, (std::vector<std::string>{refused, refused, refused}));
  EXPECT_TRUE(fs::exists(root_ / "a.txt"));
}

}  // namespace
}  // namespace quelt::session
