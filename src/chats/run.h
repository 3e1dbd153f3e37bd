// Starting chats and their agent children: each running child has a task
// for its input, one for its standard error and one for its output, which
// hands every line to the event pump and handles the child's end. Include
// only from .cc files: it brings Asio.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/unbounded_channel.h"
#include "chats/child.h"
#include "chats/registry.h"

namespace quelt::chats {

inline constexpr size_t kChatsKeep = 30;
inline constexpr size_t kRunsAtOnce = 6;
inline constexpr size_t kTitleChars = 80;
inline constexpr size_t kStderrKeep = 2000;

struct ChatRun {
  ChatRun(UnboundedChannel<std::string>::Sender in, std::shared_ptr<AsyncChild> c, uint64_t n)
      : input(std::move(in)), child(std::move(c)), number(n) {}
  // Dropping the run closes the child's input and ends its process group.
  ~ChatRun();
  UnboundedChannel<std::string>::Sender input;
  std::shared_ptr<AsyncChild> child;
  uint64_t number;
};

// Trimmed, its first line cut to 80 characters, "…" when anything was left out.
std::string chat_title(std::string_view trimmed_prompt);
// "", "~", "~/rest", an absolute path or a path under HOME.
std::filesystem::path chat_folder(std::string_view text);
// One of the five modes, else "default".
std::string chat_mode_accept(const std::optional<std::string>& mode);
std::optional<std::string> chat_model_normalize(const std::optional<std::string>& model);

// Makes a chat and sends it its first message; the new id.
Result<uint64_t> chat_start(ChatRegistry& reg, boost::asio::any_io_executor ex, std::string_view folder,
                            const std::optional<std::string>& model, const std::optional<std::string>& mode,
                            std::string_view prompt);
// Delivers one message, starting the chat's child when none runs. Takes the
// registry lock itself.
Result<void> chat_spawn_claude(ChatRegistry& reg, boost::asio::any_io_executor ex, uint64_t id, std::string_view text);
void chat_child_exited(ChatRegistry& reg, uint64_t id, uint64_t run, std::optional<int> exit_code,
                       const std::string& tail);

// The standard-error tail's front cut so that at most `keep` bytes remain,
// starting at a character boundary.
void chat_tail_keep(std::string& tail, size_t keep = kStderrKeep);

// Ends every chat's child (the host stops).
void chat_runs_end_all(ChatRegistry& reg);

}  // namespace quelt::chats
