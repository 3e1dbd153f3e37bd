// The saved-computer list, `computers.json`: every computer whose host has
// welcomed this viewer, so a later direct connection can check that the same
// computer answers. It holds no secret; credentials stay in `viewer.json`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace quelt::viewer {

struct Computer {
  std::string id;
  std::string name;
  std::string os;
  std::string url;  // the target's address, the key of its viewer.json entry
  std::string key;
  std::vector<std::string> addrs;  // IP addresses in text form, newest first
  std::vector<std::string> names;  // lower-cased host names
  uint64_t last = 0;
  bool operator==(const Computer&) const = default;
};
QUELT_JSON_DECLARE(Computer);

std::filesystem::path computers_store_path();
// Sorted by lower-cased name, then id; empty when missing or unusable.
std::vector<Computer> computers_store_load();
void save_computers(const std::vector<Computer>& list);

// Saves `computer` (replacing the one with its id) with `address` first among
// the addresses it was reached at.
void remember_computer(Computer computer, const std::optional<std::string>& address);
std::optional<Computer> saved_computer_find(const std::string& url);
// Removes the computer and the credentials saved for its url.
void forget_saved_computer(const std::string& id);

// Adds at the end unless already held or four are held.
void push_unique_name(std::vector<std::string>& list, const std::string& name);
void push_unique_address(std::vector<std::string>& list, const std::string& address);

// The file's text and its reading.
std::string computers_text(const std::vector<Computer>& list);
std::optional<std::vector<Computer>> computers_parse(std::string_view text);

}  // namespace quelt::viewer
