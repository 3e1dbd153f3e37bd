// Every request's reply from the host's live state (the viewer list, the
// waiting connections, the message history, privacy, the agents' state),
// with the edge cases of each; test mode keeps devices out of it.
#include "ipc/dispatch.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/base64.h"
#include "base/clock.h"
#include "computer/questions.h"
#include "push/deliver.h"
#include "push/store.h"
#include "session/approval.h"
#include "session/host_viewers.h"
#include "session/server_state.h"
#include "state/host_messages.h"
#include "testing/temp_dir.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

namespace quelt::ipc {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// One configuration folder for the whole process: the agents' store keeps
// the path it saw first.
const std::filesystem::path& config() {
  static testing::TempDir* dir = [] {
    auto* d = new testing::TempDir;
    ::setenv("QUELT_CONFIG_DIR", d->path().c_str(), 1);
    return d;
  }();
  return dir->path();
}

ControlHost host_make() {
  return ControlHost{std::make_shared<computer::QuestionBoard>(),
                     std::make_shared<push::PushSender>(),
                     {},
                     std::make_shared<session::HostViewers>()};
}

// The host's question board, a way to devices that forgets none and its
// viewers, for as long as the tests run.
const ControlHost& host() {
  static auto* control = new ControlHost(host_make());
  return *control;
}

std::string answer(const std::string& line) {
  (void)config();
  return ipc_answer_line(host(), line);
}

// A connected viewer of a host (the tests' one by default) for as long as it
// lives; counts the host's closes.
struct Viewer {
  explicit Viewer(std::string device, const ControlHost& of = host()) {
    session::ViewerInfo info;
    info.device = std::move(device);
    info.id = session::viewer_id_next();
    info.since = filetime_now();
    info.addr = "127.0.0.1";
    registration =
        session::ViewerRegistration(of.viewers->list, info, [this](uint32_t, std::string_view) { ++closes; });
  }
  uint64_t id() const { return registration.id(); }
  std::atomic<int> closes{0};
  session::ViewerRegistration registration;
};

// The host's answers in test mode, as every case here asks them.
class Dispatch : public ::testing::Test {
  quelt::testing::ScopedTestMode test_mode_;
};

TEST_F(Dispatch, BadRequestsAreAnsweredWithTheParsersWords) {
  for (std::string line : {"", "{", "{\"cmd\":\"nope\"}", "{\"cmd\":\"decide\",\"id\":-1,\"allow\":true}",
                           "{\"cmd\":\"viewers\"} x", "[]"}) {
    const std::string reply = answer(line);
    EXPECT_EQ(reply.rfind("{\"error\":\"bad request: ", 0), 0u) << line << " -> " << reply;
    EXPECT_EQ(reply.back(), '\n');
  }
  EXPECT_EQ(answer("{\"cmd\":\"viewers\"}  "), "{\"viewers\":[]}\n");  // white space after it is fine
}

TEST_F(Dispatch, ViewersAndDisconnect) {
  EXPECT_EQ(answer(R"({"cmd":"disconnect"})"), "{\"disconnected\":0}\n");
  EXPECT_EQ(answer(R"({"cmd":"disconnect","id":12345})"), "{\"disconnected\":0}\n");
  Viewer a("Pixel");
  Viewer b("Laptop");
  const Json list = Json::parse(answer(R"({"cmd":"viewers"})"));
  ASSERT_EQ(list["viewers"].size(), 2u) << list;
  EXPECT_EQ(list["viewers"][0]["id"], a.id());
  EXPECT_EQ(list["viewers"][0]["describe"], "Pixel · token · just now");
  EXPECT_EQ(list["viewers"][0]["device"], "Pixel");
  EXPECT_EQ(list["viewers"][1]["device"], "Laptop");

  EXPECT_EQ(answer(R"({"cmd":"disconnect","id":)" + std::to_string(b.id()) + "}"), "{\"disconnected\":1}\n");
  EXPECT_EQ(b.closes.load(), 1);
  EXPECT_EQ(a.closes.load(), 0);
  EXPECT_EQ(answer(R"({"cmd":"disconnect","id":null})"), "{\"disconnected\":2}\n");
  EXPECT_EQ(a.closes.load(), 1);
  EXPECT_EQ(b.closes.load(), 2);
}

// approval_wait on a loop of its own, on a host's list (the tests' one by default).
class Waiting {
 public:
  explicit Waiting(std::string who, const ControlHost& of = host()) {
    result_ = boost::asio::co_spawn(io_, session::approval_wait(of.viewers->approvals, std::move(who), 20s),
                                    boost::asio::use_future);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Waiting() {
    io_.stop();
    thread_.join();
  }
  session::ApprovalOutcome outcome() {
    if (result_.wait_for(20s) != std::future_status::ready) std::abort();
    return result_.get();
  }

 private:
  boost::asio::io_context io_;
  std::future<session::ApprovalOutcome> result_;
  std::thread thread_;
};

TEST_F(Dispatch, PendingAndDecide) {
  (void)config();
  EXPECT_EQ(answer(R"({"cmd":"pending"})"), "{\"pending\":[]}\n");
  EXPECT_EQ(answer(R"({"cmd":"decide","id":7,"allow":true})"), "{\"ok\":false}\n");
  Waiting first("Ann · guest");
  const session::Approvals& approvals = host().viewers->approvals;
  for (int i = 0; i < 1000 && approvals.pending().empty(); ++i) std::this_thread::sleep_for(5ms);
  Waiting second("Bob · guest");
  for (int i = 0; i < 1000 && approvals.pending().size() < 2; ++i) std::this_thread::sleep_for(5ms);
  const Json pending = Json::parse(answer(R"({"cmd":"pending"})"));
  ASSERT_EQ(pending["pending"].size(), 2u) << pending;
  EXPECT_EQ(pending["pending"][0]["who"], "Ann · guest");
  EXPECT_EQ(pending["pending"][1]["who"], "Bob · guest");
  EXPECT_GT(pending["pending"][0]["since"].get<uint64_t>(), 1'600'000'000u);
  const std::string first_id = pending["pending"][0]["id"].dump();
  const std::string second_id = pending["pending"][1]["id"].dump();
  EXPECT_EQ(answer(R"({"cmd":"decide","id":)" + first_id + R"(,"allow":false})"), "{\"ok\":true}\n");
  EXPECT_EQ(first.outcome(), session::ApprovalOutcome::Denied);
  EXPECT_EQ(answer(R"({"cmd":"decide","id":)" + first_id + R"(,"allow":true})"), "{\"ok\":false}\n");
  EXPECT_EQ(answer(R"({"cmd":"decide","id":)" + second_id + R"(,"allow":true})"), "{\"ok\":true}\n");
  EXPECT_EQ(second.outcome(), session::ApprovalOutcome::Allowed);
}

// Two hosts in one process: each socket answers of its own viewers, its own
// waiting connections and its own privacy screen, and reaches only those.
TEST_F(Dispatch, TwoHostsEachAnswerOfTheirOwnViewers) {
  (void)config();
  const ControlHost one = host_make();
  const ControlHost two = host_make();
  Viewer pixel("Pixel", one);
  Viewer laptop("Laptop", two);
  const auto devices = [](const ControlHost& h) {
    std::vector<std::string> out;
    const Json reply = Json::parse(ipc_answer_line(h, R"({"cmd":"viewers"})"));
    for (const auto& v : reply["viewers"]) out.push_back(v["device"]);
    return out;
  };
  EXPECT_EQ(devices(one), std::vector<std::string>{"Pixel"});
  EXPECT_EQ(devices(two), std::vector<std::string>{"Laptop"});
  EXPECT_EQ(ipc_answer_line(host(), R"({"cmd":"viewers"})"), "{\"viewers\":[]}\n");

  // The other host's viewer is no id here.
  EXPECT_EQ(ipc_answer_line(one, R"({"cmd":"disconnect","id":)" + std::to_string(laptop.id()) + "}"),
            "{\"disconnected\":0}\n");
  EXPECT_EQ(laptop.closes.load(), 0);

  Waiting asking("Ann · guest", two);
  for (int i = 0; i < 1000 && two.viewers->approvals.pending().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ipc_answer_line(one, R"({"cmd":"pending"})"), "{\"pending\":[]}\n");
  const Json pending = Json::parse(ipc_answer_line(two, R"({"cmd":"pending"})"));
  ASSERT_EQ(pending["pending"].size(), 1u) << pending;
  const std::string id = pending["pending"][0]["id"].dump();
  EXPECT_EQ(ipc_answer_line(one, R"({"cmd":"decide","id":)" + id + R"(,"allow":true})"), "{\"ok\":false}\n");
  EXPECT_EQ(ipc_answer_line(two, R"({"cmd":"decide","id":)" + id + R"(,"allow":true})"), "{\"ok\":true}\n");
  EXPECT_EQ(asking.outcome(), session::ApprovalOutcome::Allowed);

  EXPECT_EQ(ipc_answer_line(one, R"({"cmd":"privacy","on":true})"), "{\"privacy\":true}\n");
  EXPECT_EQ(Json::parse(ipc_answer_line(one, R"({"cmd":"agent"})"))["privacy"], true);
  EXPECT_EQ(Json::parse(ipc_answer_line(two, R"({"cmd":"agent"})"))["privacy"], false);
  EXPECT_EQ(ipc_answer_line(one, R"({"cmd":"disconnect"})"), "{\"disconnected\":1}\n");
  EXPECT_EQ(pixel.closes.load(), 1);
  EXPECT_EQ(laptop.closes.load(), 0);
}

TEST_F(Dispatch, ChatTrimmedCutKeptPushedAndSent) {
  (void)config();
  const auto history_before = session::messages_list().size();
  if (!host_messages_live()) {
    EXPECT_EQ(answer(R"({"cmd":"chat","text":"hi"})"), "{\"error\":\"the host isn't ready yet\"}\n");
    host_messages_mark_live();
  }
  EXPECT_EQ(answer(R"({"cmd":"chat","text":"   \t "})"), "{\"error\":\"nothing to send\"}\n");
  EXPECT_EQ(answer(R"({"cmd":"chat","text":"hello"})"), "{\"error\":\"nobody is connected\"}\n");
  EXPECT_EQ(session::messages_list().size(), history_before);

  // A phone that wants chat notifications, guest or not.
  messages::NewSubscription phone{"https://fcm.googleapis.com/chat-test",
                                  base64::encode_url(std::string(1, '\x04') + std::string(64, 'p')),
                                  base64::encode_url(std::string(16, 'a')),
                                  "",
                                  {}};
  ASSERT_TRUE(push::push_subscribe(phone, "Phone", false, std::nullopt));
  const size_t pushes_before = testmode_records("push").size();
  auto heard = host_messages_subscribe();
  Viewer v("Pixel");
  const std::string long_text(2500, 'a');
  EXPECT_EQ(answer(R"({"cmd":"chat","text":"  )" + long_text + R"(  "})"), "{\"sent\":1}\n");
  auto msg = heard.try_recv();
  ASSERT_EQ(msg.status, HostMessageBroadcast::Status::kValue);
  auto* chat = std::get_if<messages::server::Chat>(&**msg.value);
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->from, "This computer");
  EXPECT_EQ(chat->sender, 0u);
  EXPECT_EQ(chat->text, std::string(2000, 'a'));
  // Sent from a thread of its own.
  for (int i = 0; i < 300 && testmode_records("push").size() == pushes_before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto pushes = testmode_records("push");
  ASSERT_GT(pushes.size(), pushes_before);
  EXPECT_EQ(pushes.back()["device"], "Phone");
  EXPECT_EQ(pushes.back()["payload"]["notification"]["title"], "This computer");
  EXPECT_EQ(pushes.back()["payload"]["notification"]["tag"], "chat");
  EXPECT_EQ(pushes.back()["payload"]["notification"]["data"]["kind"], "chat");

  // The `name` setting names the sender; characters, not bytes, are counted.
  std::ofstream(config() / "settings.json") << R"({"name": "Desk"})";
  const std::string wide = std::string(1999, 'b') + "éé";
  EXPECT_EQ(answer(R"({"cmd":"chat","text":")" + wide + R"("})"), "{\"sent\":1}\n");
  std::filesystem::remove(config() / "settings.json");
  const Json log = Json::parse(answer(R"({"cmd":"chatLog"})"));
  ASSERT_GE(log["messages"].size(), 2u);
  const Json& last = log["messages"].back();
  EXPECT_EQ(last["from"], "Desk");
  EXPECT_EQ(last["mine"], true);
  EXPECT_EQ(last["text"], std::string(1999, 'b') + "é");
  EXPECT_GT(last["at"].get<uint64_t>(), 1'600'000'000u);
  EXPECT_EQ(last.dump().rfind("{\"at\":", 0), 0u);
}

TEST_F(Dispatch, PrivacyNeedsSomeoneConnected) {
  (void)config();
  EXPECT_EQ(answer(R"({"cmd":"privacy","on":true})"),
            "{\"error\":\"nobody is connected; to have it on for every session: quelt config privacy on\"}\n");
  const auto before = testmode_records("privacy").size();
  {
    Viewer v("Pixel");
    EXPECT_EQ(answer(R"({"cmd":"privacy","on":true})"), "{\"privacy\":true}\n");
    auto records = testmode_records("privacy");
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back(), true);
    EXPECT_EQ(Json::parse(answer(R"({"cmd":"agent"})"))["privacy"], true);
  }
  // Everyone gone: off again.
  EXPECT_EQ(testmode_records("privacy").back(), false);
}

TEST_F(Dispatch, AgentStateAndAnswers) {
  (void)config();
  EXPECT_EQ(
      answer(R"({"cmd":"agent"})"),
      "{\"status\":{\"paused\":false,\"stopped\":false},\"asks\":[],\"privacy\":false,\"privacy_screen\":true}\n");
  EXPECT_EQ(
      answer(R"({"cmd":"agent","op":"bogus"})"),
      "{\"status\":{\"paused\":false,\"stopped\":false},\"asks\":[],\"privacy\":false,\"privacy_screen\":true}\n");
  auto heard = host_messages_subscribe();
  const size_t records_before = testmode_records("agent").size();
  EXPECT_EQ(answer(R"({"cmd":"agent","op":"pause"})"),
            "{\"status\":{\"paused\":true,\"stopped\":false},\"asks\":[],\"privacy\":false,\"privacy_screen\":true}\n");
  auto told = heard.try_recv();
  ASSERT_EQ(told.status, HostMessageBroadcast::Status::kValue);
  EXPECT_TRUE(std::holds_alternative<messages::server::AgentStatus>(**told.value));
  EXPECT_EQ(
      answer(R"({"cmd":"agent","op":"resume"})"),
      "{\"status\":{\"paused\":false,\"stopped\":false},\"asks\":[],\"privacy\":false,\"privacy_screen\":true}\n");
  // Each operation is recorded as a viewer's is; the bogus one is none.
  const auto records = testmode_records("agent");
  ASSERT_EQ(records.size(), records_before + 2);
  EXPECT_EQ(records[records_before], (nlohmann::ordered_json{{"op", "pause"}}));
  EXPECT_EQ(records[records_before + 1], (nlohmann::ordered_json{{"op", "resume"}}));
  EXPECT_EQ(answer(R"({"cmd":"agentAnswer","id":99,"ok":true})"), "{\"ok\":true}\n");
  EXPECT_EQ(answer(R"({"cmd":"agentAnswer","id":99,"ok":false,"note":"no"})"), "{\"ok\":true}\n");
}

TEST_F(Dispatch, LauncherRequests) {
  (void)config();
  testing::ScopedEnv unsupervised("QUELT_SUPERVISED", std::nullopt);
  EXPECT_EQ(answer(R"({"cmd":"launcher","op":"restart"})"),
            "{\"error\":\"Quelt isn't running under its background launcher\"}\n");
  EXPECT_EQ(answer(R"({"cmd":"launcher","op":"stop"})"),
            "{\"error\":\"Quelt isn't running under its background launcher\"}\n");
  EXPECT_EQ(answer(R"({"cmd":"launcher","op":"pause"})"), "{\"error\":\"unknown launcher request pause\"}\n");
  // A host started by hand stops itself when it can; a supervised one whose
  // supervisor isn't there says so rather than end for good.
  int stops = 0;
  ControlHost stoppable = host();
  stoppable.stop = [&stops] { ++stops; };
  EXPECT_EQ(ipc_answer_line(stoppable, R"({"cmd":"launcher","op":"stop"})"), "{\"ok\":true}\n");
  EXPECT_EQ(stops, 1);
  testing::ScopedEnv supervised("QUELT_SUPERVISED", "1");
  EXPECT_EQ(ipc_answer_line(stoppable, R"({"cmd":"launcher","op":"stop"})"),
            "{\"error\":\"Quelt isn't running under its background launcher\"}\n");
  EXPECT_EQ(stops, 1);
  const auto before = testmode_records("restart").size();
  EXPECT_EQ(answer(R"({"cmd":"launcher","op":"restart"})"), "{\"ok\":true}\n");
  auto records = testmode_records("restart");
  ASSERT_EQ(records.size(), before + 1);
  EXPECT_EQ(records.back(), "quelt");
}

}  // namespace
}  // namespace quelt::ipc
