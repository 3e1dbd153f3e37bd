#include "chats/requests.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/context_wake.h"
#include "chats/claude_cli.h"
#include "chats/claude_protocol.h"
#include "chats/providers.h"
#include "chats/run.h"
#include "json/nlohmann.h"

namespace quelt::chats {

namespace asio = boost::asio;
namespace cc = messages::client_chat;
namespace sc = messages::server_chat;

namespace {

constexpr const char* kConfigureModes[] = {"default", "acceptEdits", "plan", "auto", "bypassPermissions"};
// How often a forwarding task looks whether its session has ended while no
// broadcast comes.
constexpr auto kOutboxCheck = std::chrono::seconds(1);

asio::awaitable<void> chat_forward_task(Broadcast<messages::ServerChat>::Receiver rx, ChatOutbox outbox) {
  // The registry may close its broadcast as the last session's services go,
  // the context's shutdown included: the wake-up bears that.
  auto wake = std::make_shared<ContextWake>(co_await asio::this_coro::executor);
  rx.set_notify([wake] { wake->notify(); });
  using S = Broadcast<messages::ServerChat>::Status;
  for (;;) {
    auto r = rx.try_recv();
    if (r.status == S::kClosed) co_return;
    if (r.status == S::kLagged) {
      if (!outbox.send(sc::Resync{})) co_return;
      continue;
    }
    if (r.status == S::kValue) {
      if (!outbox.send(std::move(*r.value))) co_return;
      continue;
    }
    if (outbox.closed()) co_return;
    co_await wake->wait_for(kOutboxCheck);
  }
}

struct Handler {
  ChatRegistry& reg;
  asio::any_io_executor ex;
  ChatOutbox& outbox;

  void reply(messages::ServerChat value) { outbox.send(std::move(value)); }
  void broadcast_list() { chat_broadcast(reg, chat_list(reg)); }

  asio::awaitable<Result<void>> operator()(const cc::Providers& r) {
    auto& cache = *reg.providers;
    auto guard = co_await cache.lock.lock();
    if (!r.refresh && cache.cached && Monotonic::now() - cache.cached->made < kProvidersKeep) {
      auto copy = cache.cached->list;
      guard = AsyncLock::Guard();
      reply(sc::Providers{std::move(copy)});
      co_return Result<void>();
    }
    auto entry = co_await chat_claude_provider_probe(reg.probe_limit);
    cache.cached = ProviderCache::Entry{{entry}, Monotonic::now()};
    guard = AsyncLock::Guard();
    reply(sc::Providers{{std::move(entry)}});
    co_return Result<void>();
  }

  asio::awaitable<Result<void>> operator()(const cc::List&) {
    reply(chat_list(reg));
    co_return Result<void>();
  }

  asio::awaitable<Result<void>> operator()(const cc::Start& r) {
    if (r.provider != "claude") co_return make_error("Quelt doesn't know the agent \"" + r.provider + "\".");
    auto id = chat_start(reg, ex, r.cwd, r.model, r.mode, r.text);
    if (!id) co_return id.error();
    reply(sc::Started{*id, r.req});
    broadcast_list();
    co_return Result<void>();
  }

  asio::awaitable<Result<void>> operator()(const cc::Send& r) {
    auto sent = chat_spawn_claude(reg, ex, r.id, r.text);
    if (!sent) co_return sent.error();
    broadcast_list();
    co_return Result<void>();
  }

  asio::awaitable<Result<void>> operator()(const cc::Interrupt& r) {
    std::lock_guard lock(reg.mu);
    auto it = reg.chats.find(r.id);
    if (it == reg.chats.end()) co_return make_error(kChatGone);
    if (it->second.run)
      chat_run_queue(*it->second.run, chat_claude_interrupt_request(chat_control_id("quelt-interrupt-")));
    co_return Result<void>();
  }

  asio::awaitable<Result<void>> operator()(const cc::Answer& r) {
    {
      std::lock_guard lock(reg.mu);
      auto it = reg.chats.find(r.id);
      if (it == reg.chats.end()) co_return make_error(kChatGone);
      Chat& chat = it->second;
      auto q = chat.pending_questions.find(r.request);
      if (q == chat.pending_questions.end()) co_return Result<void>();
      const Json input = std::move(q->second);
      chat.pending_questions.erase(q);
      std::optional<Json> answers;
      if (r.answers) answers = json::to_ordered(*r.answers);
      if (chat.run) {
        chat_run_queue(*chat.run, chat_claude_permission_response(r.request, input, r.allow, answers, r.note));
      }
      chat_record(
          reg, chat,
          Json{
              {"kind", "answered"}, {"request", r.request}, {"allow", r.allow}, {"answers", answers.value_or(Json())}});
    }
    broadcast_list();
    co_return Result<void>();
  }

  asio::awaitable<Result<void>> operator()(const cc::History& r) {
    sc::History h;
    h.id = r.id;
    {
      std::lock_guard lock(reg.mu);
      auto it = reg.chats.find(r.id);
      if (it == reg.chats.end()) co_return make_error(kChatGone);
      for (const auto& e : it->second.history) h.events.push_back(json::from_ordered(e));
    }
    reply(std::move(h));
    co_return Result<void>();
  }

  asio::awaitable<Result<void>> operator()(const cc::Close& r) {
    std::optional<Chat> closed;  // dropped after the lock: its child is ended then
    {
      std::lock_guard lock(reg.mu);
      if (auto node = reg.chats.extract(r.id)) closed = std::move(node.mapped());
    }
    closed.reset();
    broadcast_list();
    co_return Result<void>();
  }

  asio::awaitable<Result<void>> operator()(const cc::Configure& r) {
    {
      std::lock_guard lock(reg.mu);
      auto it = reg.chats.find(r.id);
      if (it == reg.chats.end()) co_return make_error(kChatGone);
      configure(it->second, r);
    }
    broadcast_list();
    co_return Result<void>();
  }

  void configure(Chat& chat, const cc::Configure& r) {
    const std::string switch_id = chat_control_id("quelt-set-");
    const bool accepted = r.mode && std::any_of(std::begin(kConfigureModes), std::end(kConfigureModes),
                                                [&](const char* m) { return *r.mode == m; });
    if (accepted && *r.mode != chat.mode) {
      if (chat.run) {
        chat_run_queue(*chat.run, chat_claude_set_permission_mode_request(switch_id, *r.mode));
        chat.pending_controls[switch_id] = PendingControl{chat.mode, std::nullopt};
      }
      chat.mode = *r.mode;
      chat_record(reg, chat, Json{{"kind", "config"}, {"mode", chat.mode}});
      if (chat.mode == "bypassPermissions") {
        for (const auto& id : chat_questions_to_auto_allow(chat)) {
          auto q = chat.pending_questions.find(id);
          if (q == chat.pending_questions.end()) continue;
          const Json input = std::move(q->second);
          chat.pending_questions.erase(q);
          if (chat.run)
            chat_run_queue(*chat.run, chat_claude_permission_response(id, input, true, std::nullopt, std::nullopt));
          chat_record(reg, chat, Json{{"kind", "answered"}, {"request", id}, {"allow", true}});
        }
      }
    }
    if (r.model && !r.model->empty() && chat.model != r.model) {
      if (chat.run) {
        const std::string model_id = switch_id + "-model";
        chat_run_queue(*chat.run, chat_claude_set_model_request(model_id, *r.model));
        chat.pending_controls[model_id] =
            PendingControl{std::nullopt, std::optional<std::optional<std::string>>(std::in_place, chat.model)};
      }
      chat.model = chat_model_normalize(r.model);
      chat_record(reg, chat, Json{{"kind", "config"}, {"model", *r.model}});
    }
  }
};

}  // namespace

std::vector<std::string> chat_questions_to_auto_allow(const Chat& chat) {
  std::vector<std::string> ids;
  for (const auto& [id, input] : chat.pending_questions) {
    if (!input.is_object() || !input.contains("questions")) ids.push_back(id);
  }
  return ids;
}

void chat_subscribe(ChatRegistry& reg, asio::any_io_executor ex, ChatOutbox outbox) {
  auto rx = reg.subscribe();
  outbox.send(chat_list(reg));
  asio::co_spawn(ex, chat_forward_task(std::move(rx), std::move(outbox)), asio::detached);
}

asio::awaitable<Result<void>> chat_session_run(ChatRegistry& reg, messages::ClientChat request, ChatOutbox outbox) {
  // A co_await of its own: g++ 12 destroys the temporaries of a full-expression holding one twice.
  auto ex = co_await asio::this_coro::executor;
  Handler h{reg, std::move(ex), outbox};
  co_return co_await std::visit([&](const auto& r) { return h(r); }, request);
}

}  // namespace quelt::chats
