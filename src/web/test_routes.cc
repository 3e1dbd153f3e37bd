#include "web/test_routes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/clock.h"
#include "base/text.h"
#include "messages/query.h"
#include "messages/rich_clip.h"
#include "testmode/displays.h"
#include "testmode/input.h"
#include "testmode/switch.h"
#include "web/body.h"

namespace quelt {
namespace {

using json = nlohmann::ordered_json;
using web::Reply;
using web::Request;
using web::Response;
namespace query = messages::query;

// The clipboard writes take what a real clipboard may hold.
constexpr size_t kClipboardBodyLimit = 2'097'152;

Response ok() { return Response{}; }
// File names need not be UTF-8; invalid sequences go out as U+FFFD.
Response json_answer(const json& value) {
  return Response::json(200, value.dump(-1, ' ', false, json::error_handler_t::replace));
}

json downloads_list(const std::filesystem::path& dir) {
  json files = json::array();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return files;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    files.push_back({{"name", std::string(name)}, {"size", size}});
  }
  ::closedir(d);
  return files;
}

void add_input_routes(web::Router& r) {
  r.get("/test/input", web::sync_handler([](const Request&) {
          RecordedInput in = testmode_recorded_input();
          return json_answer({{"events", std::move(in.events)}, {"pastes", in.pastes}});
        }));
  r.del("/test/input", web::sync_handler([](const Request&) {
          testmode_clear_input();
          return ok();
        }));
  r.get("/test/fit", web::sync_handler([](const Request&) {
          json list = json::array();
          for (const FitSize& f : testmode_fit_requests()) {
            if (f)
              list.push_back(json::array({f->first, f->second}));
            else
              list.push_back(nullptr);
          }
          return json_answer({{"requests", std::move(list)}});
        }));
  r.get("/test/updates", web::sync_handler([](const Request&) {
          return json_answer({{"count", testmode_update_requests().load()}});
        }));
  r.get("/test/records", web::with_query<query::TestRecords>([](Request, query::TestRecords q, Reply reply) {
          json list = json::array();
          for (auto& v : testmode_records(q.kind)) list.push_back(std::move(v));
          reply(json_answer({{"records", std::move(list)}}));
        }));
}

void add_clipboard_routes(web::Router& r, const std::function<void(messages::ServerMsg)>& announce) {
  web::RouteOptions big{kClipboardBodyLimit};
  r.get("/test/clipboard",
        web::sync_handler([](const Request&) { return Response::text(200, testmode_clipboard_text()); }));
  r.post("/test/clipboard", web::sync_handler([announce](const Request& req) {
           if (!text::utf8_valid(req.body)) {
             return Response::text(400, "Request body didn't contain valid UTF-8");
           }
           TestClipboard().set_text(req.body);
           if (announce) announce(messages::server::Clipboard{req.body, std::nullopt, false});
           return ok();
         }),
         big);
  r.get("/test/clipboard/rich", web::sync_handler([](const Request&) {
          TestClip clip = testmode_clipboard_rich();
          json image = clip.image ? json(base64::encode(*clip.image)) : json(nullptr);
          json html = clip.html ? json(*clip.html) : json(nullptr);
          return json_answer({{"text", clip.text}, {"html", std::move(html)}, {"image", std::move(image)}});
        }));
  r.post("/test/clipboard/rich",
         web::with_json_body<messages::RichClip>([announce](Request, messages::RichClip clip, Reply reply) {
           std::optional<std::string> image;
           // A picture that isn't base64 is dropped, not refused.
           if (clip.image) image = base64::decode_canonical(*clip.image);
           bool has_image = image.has_value();
           TestClipboard().set_rich(clip.text, clip.html, std::move(image));
           if (announce) announce(messages::server::Clipboard{clip.text, clip.html, has_image});
           reply(ok());
         }),
         big);
}

void add_switch_routes(web::Router& r) {
  r.post("/test/drop", web::with_query<query::TestDrop>([](Request, query::TestDrop q, Reply reply) {
           testmode_drop_frames().store(q.frames);
           reply(ok());
         }));
  // One frame, and no `frames` count: the test client's callers corrupt one
  // frame at a time, whatever the query records' list says.
  r.post("/test/corrupt", web::sync_handler([](const Request&) {
           testmode_corrupt_next_frame().store(true);
           return ok();
         }));
  r.post("/test/deaf", web::with_query<query::TestSwitch>([](Request, query::TestSwitch q, Reply reply) {
           testmode_deaf().store(q.on);
           reply(ok());
         }));
  r.post("/test/pause", web::with_query<query::TestSwitch>([](Request, query::TestSwitch q, Reply reply) {
           test_encoder_state().paused.store(q.on);
           reply(ok());
         }));
  r.post("/test/screen", web::with_query<query::TestSwitch>([](Request, query::TestSwitch q, Reply reply) {
           test_encoder_state().screen_moving.store(q.on);
           reply(ok());
         }));
  r.post("/test/screen/step", web::sync_handler([](const Request&) {
           ++test_encoder_state().screen_steps;
           return ok();
         }));
  // The wall-clock milliseconds of the stamp's zero, so that a browser on
  // this computer can time a stamped picture against its own clock.
  r.get("/test/stamp-origin", web::sync_handler([](const Request&) {
          const auto wall_us =
              std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
          const double origin_us = static_cast<double>(wall_us) - static_cast<double>(process_uptime_us());
          return json_answer({{"originMs", origin_us / 1000}});
        }));
  r.get("/test/bitrate", web::sync_handler([](const Request&) {
          const TestEncoderState& c = test_encoder_state();
          return json_answer({{"bps", c.bitrate.load()},
                              {"keyframes", c.keyframes.load()},
                              {"biggestKeyframe", c.biggest_keyframe.load()}});
        }));
}

void add_approval_routes(web::Router& r, const TestRouteHooks& h) {
  auto list = h.approvals;
  auto decide = h.decide;
  r.get("/test/approvals", web::sync_handler([list](const Request&) {
          json pending = json::array();
          if (list) {
            for (const auto& p : list()) pending.push_back({{"id", p.id}, {"who", p.who}, {"since", p.since}});
          }
          return json_answer({{"pending", std::move(pending)}});
        }));
  r.post("/test/approvals",
         web::with_query<query::TestApprovals>([list, decide](Request, query::TestApprovals q, Reply reply) {
           bool answer = false;
           std::optional<uint64_t> id = q.id;
           if (!id && list) {
             auto pending = list();
             if (!pending.empty()) id = pending.front().id;
           }
           if (id && decide) answer = decide(*id, q.allow);
           reply(json_answer({{"ok", answer}}));
         }));
}

}  // namespace

web::Router testmode_router(TestRouteHooks hooks) {
  web::Router r;
  add_input_routes(r);
  add_clipboard_routes(r, hooks.announce);
  add_switch_routes(r);
  add_approval_routes(r, hooks);
  r.get("/test/downloads", web::sync_handler([dir = hooks.downloads](const Request&) {
          return json_answer({{"files", downloads_list(dir)}});
        }));
  return r;
}

}  // namespace quelt
