// The owner's access token file. The token is never logged.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt {

// The trimmed token from the file. Only when the file is missing is a new
// token (16 random bytes as 32 hex characters) made and written; a blank
// file, one that breaks token_rule_check or any other read failure is an
// error saying so, so that a token is never silently replaced nor a weak
// one taken. The file is written atomically with mode 0600; folders it
// creates are 0700.
Result<std::string> token_load_or_create(const std::filesystem::path& path);

// The trimmed token, or nothing on any failure, when blank or when it
// breaks token_rule_check. Without a path, the token file of the
// configuration folder.
std::optional<std::string> token_read(const std::optional<std::filesystem::path>& path = std::nullopt);

// How the running host knows its owner's token: read from the file at each
// call (a changed token counts at once), never created; none when the file
// is unreadable or blank. Built once by the host and handed to everything
// that checks or derives from the token.
using OwnerTokenReader = std::function<std::optional<std::string>()>;
OwnerTokenReader owner_token_reader(std::optional<std::filesystem::path> path);

// The rule a token the owner chooses (or writes into the file) must keep:
// 12 to 128 bytes, each a letter, digit or one of - . _ ~, neither one
// character over and over nor a run ("abcdef...") nor one of a short list of
// common ones; the message of the first rule broken.
Result<void> token_rule_check(std::string_view token);

// Replaces the token with one the owner chose (12 to 128 letters, digits or
// - . _ ~); the error text is for the person.
Result<void> token_file_write(const std::filesystem::path& path, std::string_view token);

}  // namespace quelt
