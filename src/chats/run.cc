#include "chats/run.h"

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/clock.h"
#include "base/text.h"
#include "chats/claude_cli.h"
#include "chats/claude_protocol.h"
#include "chats/home_path.h"
#include "chats/pump.h"
#include "paths/paths.h"

namespace quelt::chats {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr const char* kModes[] = {"auto", "plan", "default", "acceptEdits", "bypassPermissions"};
constexpr size_t kOutputBuffer = 8192;
constexpr size_t kStderrRead = 4096;
// Time for the standard-error task to take in the child's last words.
constexpr auto kLastWords = std::chrono::milliseconds(100);

struct StderrTail {
  std::mutex mu;
  std::string text;
};

asio::awaitable<void> chat_stdin_task(UnboundedChannel<std::string>::Receiver lines, AsyncChild::InStream in) {
  for (;;) {
    auto line = co_await lines.receive();
    if (!line) break;
    line->push_back('\n');
    boost::system::error_code ec;
    co_await asio::async_write(in, asio::buffer(*line), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  // Dropping the stream closes the child's input.
}

// How many bytes at the end of `bytes` begin a character that the next
// read completes.
size_t incomplete_tail(std::string_view bytes) {
  const size_t n = bytes.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return len > back ? back : 0;
  }
  return 0;
}

asio::awaitable<void> chat_stderr_task(AsyncChild::Stream err, std::shared_ptr<StderrTail> tail) {
  std::string pending;  // a character split between two reads
  char buf[kStderrRead];
  for (;;) {
    boost::system::error_code ec;
    const size_t n = co_await err.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (n > 0) {
      pending.append(buf, n);
      const size_t keep = ec ? 0 : incomplete_tail(pending);
      std::string decoded = text::utf8_lossy(std::string_view(pending).substr(0, pending.size() - keep));
      pending.erase(0, pending.size() - keep);
      std::lock_guard lock(tail->mu);
      tail->text += decoded;
      chat_tail_keep(tail->text);
    }
    if (ec) break;
  }
  if (!pending.empty()) {
    std::lock_guard lock(tail->mu);
    tail->text += text::utf8_lossy(pending);
    chat_tail_keep(tail->text);
  }
}

asio::awaitable<void> chat_stdout_task(ChatRegistry& reg, uint64_t id, uint64_t run, AsyncChild::Stream out,
                                       std::shared_ptr<AsyncChild> child, std::shared_ptr<StderrTail> tail) {
  std::string buffer;
  buffer.reserve(kOutputBuffer);
  for (;;) {
    boost::system::error_code ec;
    const size_t n = co_await asio::async_read_until(out, asio::dynamic_buffer(buffer), '\n',
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    std::string_view line(buffer.data(), n - 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!text::utf8_valid(line)) break;
    chat_notify(reg, id, run, line);
    buffer.erase(0, n);
  }
  out.close();
  const auto code = co_await child->wait();
  asio::steady_timer timer(co_await asio::this_coro::executor, kLastWords);
  co_await timer.async_wait(asio::use_awaitable);
  std::lock_guard lock(tail->mu);
  chat_child_exited(reg, id, run, code, tail->text);
}

void spawn_detached(asio::any_io_executor ex, asio::awaitable<void> task) {
  asio::co_spawn(ex, std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      spdlog::warn("chats: a chat task failed: {}", x.what());
    }
  });
}

// Starts the chat's child; the registry lock is held.
Result<std::shared_ptr<ChatRun>> chat_run_start(ChatRegistry& reg, asio::any_io_executor ex, Chat& chat) {
  const auto program = chat_claude_find();
  if (!program) return make_error(kNotInstalled);
  const auto args = chat_claude_args(chat.model, chat.mode, chat.session, chat_self_path());
  const ProcessCommand command = chat_claude_command(*program, chat.cwd, args);
  auto child = AsyncChild::start(ex, command, {ChildStdio::kPipe, ChildStdio::kPipe, ChildStdio::kPipe});
  if (!child) {
    return chats_context_couldnt_start(*program, command.program, child.error());
  }
  const uint64_t number = reg.next_run.fetch_add(1);
  spdlog::info("chats: chat {} started claude in {} (run {})", chat.id, chat.cwd.string(), number);
  auto in = (*child)->take_in();
  auto out = (*child)->take_out();
  auto err = (*child)->take_err();
  if (!in) return make_error("no stdin");
  if (!out) return make_error("no stdout");
  if (!err) return make_error("no stderr");
  auto [sender, receiver] = UnboundedChannel<std::string>::make();
  sender.send(chat_claude_initialize_request("quelt-init-" + std::to_string(number)));
  auto tail = std::make_shared<StderrTail>();
  spawn_detached(ex, chat_stdin_task(std::move(receiver), std::move(*in)));
  spawn_detached(ex, chat_stderr_task(std::move(*err), tail));
  spawn_detached(ex, chat_stdout_task(reg, chat.id, number, std::move(*out), *child, tail));
  return std::make_shared<ChatRun>(std::move(sender), std::move(*child), number);
}

}  // namespace

ChatRun::~ChatRun() {
  if (child) child->end_group();
}

bool chat_run_queue(ChatRun& run, std::string line) { return !run.input.send(std::move(line)).has_value(); }

void chat_tail_keep(std::string& tail, size_t keep) {
  if (tail.size() <= keep) return;
  size_t start = tail.size() - keep;
  while (start < tail.size() && (static_cast<unsigned char>(tail[start]) & 0xC0) == 0x80) ++start;
  tail.erase(0, start);
}

std::string chat_title(std::string_view trimmed) {
  std::string title = text_first_chars(text_first_line(trimmed), kTitleChars);
  if (title.size() < trimmed.size()) title += "\u2026";
  return title;
}

fs::path chat_folder(std::string_view given) {
  const std::string_view t = text::trim(given);
  const fs::path home = home_dir();
  if (t.empty() || t == "~") return home;
  if (t.starts_with("~/")) return home / std::string(t.substr(2));
  if (t.starts_with('/')) return fs::path(std::string(t));
  return home / std::string(t);
}

std::string chat_mode_accept(const std::optional<std::string>& mode) {
  for (const char* m : kModes) {
    if (mode == m) return *mode;
  }
  return "default";
}

std::optional<std::string> chat_model_normalize(const std::optional<std::string>& model) {
  if (model == "default") return std::nullopt;
  return model;
}

Result<uint64_t> chat_start(ChatRegistry& reg, asio::any_io_executor ex, std::string_view folder_text,
                            const std::optional<std::string>& model, const std::optional<std::string>& mode,
                            std::string_view prompt) {
  const fs::path folder = chat_folder(folder_text);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return make_error("There's no folder " + path_display_home(folder.string()) + " on this computer.");
  }
  const std::string_view trimmed = text::trim(prompt);
  if (trimmed.empty()) return make_error("Say what you'd like it to do.");
  const uint64_t id = reg.next_id.fetch_add(1);
  Chat chat;
  chat.id = id;
  chat.title = chat_title(trimmed);
  chat.cwd = folder;
  chat.mode = chat_mode_accept(mode);
  chat.model = model && !model->empty() ? chat_model_normalize(model) : std::nullopt;
  chat.updated = unix_time_ms();
  {
    std::lock_guard lock(reg.mu);
    // Only ended chats make room, so none of them has a child to end.
    while (reg.chats.size() >= kChatsKeep) {
      auto oldest = reg.chats.end();
      for (auto it = reg.chats.begin(); it != reg.chats.end(); ++it) {
        if (!it->second.run && (oldest == reg.chats.end() || it->second.updated < oldest->second.updated)) oldest = it;
      }
      if (oldest == reg.chats.end()) return make_error("There are too many chats open. Close one first.");
      reg.chats.erase(oldest);
    }
    reg.chats.emplace(id, std::move(chat));
  }
  auto sent = chat_spawn_claude(reg, ex, id, trimmed);
  if (!sent) {
    std::shared_ptr<ChatRun> dropped;
    std::lock_guard lock(reg.mu);
    if (auto it = reg.chats.find(id); it != reg.chats.end()) {
      dropped = std::move(it->second.run);
      reg.chats.erase(it);
    }
    return sent.error();
  }
  return id;
}

Result<void> chat_spawn_claude(ChatRegistry& reg, asio::any_io_executor ex, uint64_t id, std::string_view given) {
  const std::string_view text = text::trim(given);
  if (text.empty()) return {};
  std::lock_guard lock(reg.mu);
  size_t running = 0;
  for (const auto& [_, c] : reg.chats) running += c.run ? 1 : 0;
  auto it = reg.chats.find(id);
  if (it == reg.chats.end()) return make_error(kChatGone);
  Chat& chat = it->second;
  if (!chat.run) {
    if (running >= kRunsAtOnce) {
      return make_error(std::to_string(kRunsAtOnce) + " agents are already running here. Close a chat first.");
    }
    auto run = chat_run_start(reg, ex, chat);
    if (!run) return run.error();
    chat.run = std::move(*run);
  }
  if (!chat_run_queue(*chat.run, chat_claude_user_message(text))) return make_error("The agent stopped.");
  if (!chat.busy) chat.turn_started = Monotonic::now();
  chat.busy = true;
  chat_record(reg, chat, Json{{"kind", "user"}, {"text", text}});
  return {};
}

void chat_child_exited(ChatRegistry& reg, uint64_t id, uint64_t run, std::optional<int> exit_code,
                       const std::string& tail) {
  std::shared_ptr<ChatRun> dropped;  // ends the group after the lock
  {
    std::lock_guard lock(reg.mu);
    auto it = reg.chats.find(id);
    if (it == reg.chats.end() || !it->second.run || it->second.run->number != run) return;
    Chat& chat = it->second;
    spdlog::info("chats: chat {}'s claude exited ({})", id, exit_code ? std::to_string(*exit_code) : "no exit code");
    dropped = std::move(chat.run);
    chat.pending_questions.clear();
    const bool was_busy = std::exchange(chat.busy, false);
    const std::string_view trimmed = text::trim(tail);
    if (was_busy || (exit_code && *exit_code != 0)) {
      std::string stop;
      if (!trimmed.empty()) {
        stop = "Claude Code stopped: " + std::string(trimmed);
      } else {
        stop = "Claude Code stopped";
        if (exit_code) stop += " (exit code " + std::to_string(*exit_code) + ")";
        stop += ".";
      }
      chat_record(reg, chat, Json{{"kind", "error"}, {"text", stop}});
    }
  }
  chat_broadcast(reg, chat_list(reg));
}

void chat_runs_end_all(ChatRegistry& reg) {
  std::lock_guard lock(reg.mu);
  for (auto& [_, chat] : reg.chats) {
    if (chat.run && chat.run->child) chat.run->child->kill_group();
  }
}

}  // namespace quelt::chats
