#include "viewer/computers.h"

#include <arpa/inet.h>

#include <algorithm>

#include "base/atomic_file.h"
#include "base/ip.h"
#include "base/lock_file.h"
#include "base/store_file.h"
#include "base/text_case.h"
#include "json/declare.h"
#include "paths/paths.h"
#include "viewer/prefs.h"

namespace quelt::viewer {

QUELT_JSON_RECORD(Computer, QUELT_F(id), QUELT_F(name), QUELT_F(os, defaulted), QUELT_F(url), QUELT_F(key),
                  QUELT_F(addrs), QUELT_F(names, defaulted), QUELT_F(last, defaulted));

namespace {

constexpr size_t kListMax = 4;

// The address in its usual text form with its family, or none.
std::optional<std::pair<int, std::string>> ip_normal(const std::string& text) {
  auto ip = ip_parse(text);
  if (!ip) return std::nullopt;
  return std::pair{ip->v6 ? AF_INET6 : AF_INET, ip_text(*ip)};
}

// Changes under the list's lock; an unusable file is kept aside first.
template <class F>
void change(F&& fn) {
  const auto path = computers_store_path();
  (void)create_dirs(path.parent_path());
  auto lock = LockFile::acquire(lock_path_for(path));
  if (!lock) {
    (void)store_write_said(path, "viewer", Result<void>(lock.error()));
    return;
  }
  std::vector<Computer> list;
  ReadOutcome read = read_file(path);
  if (read.bytes) {
    if (auto parsed = computers_parse(*read.bytes)) {
      list = std::move(*parsed);
    } else if (!keep_file_aside(path)) {
      return;
    }
  } else if (!read.failure.missing) {
    return;
  }
  if (fn(list)) save_computers(list);
}

}  // namespace

std::filesystem::path computers_store_path() { return config_dir() / "computers.json"; }

std::optional<std::vector<Computer>> computers_parse(std::string_view text) {
  auto read = json::value_from_json<std::vector<Computer>>(text);
  if (!read) return std::nullopt;
  std::vector<Computer> out = std::move(*read);
  // Addresses in their usual text form; a list with anything else is unusable.
  for (Computer& c : out) {
    for (std::string& a : c.addrs) {
      auto n = ip_normal(a);
      if (!n) return std::nullopt;
      a = n->second;
    }
  }
  // Full Unicode lower-casing, then the ids byte by byte.
  std::vector<std::pair<std::string, Computer>> keyed;
  keyed.reserve(out.size());
  for (Computer& c : out) keyed.emplace_back(text::lower_full(c.name), std::move(c));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.id < b.second.id;
  });
  out.clear();
  for (auto& [key, c] : keyed) out.push_back(std::move(c));
  return out;
}

std::string computers_text(const std::vector<Computer>& list) { return json::pretty(json::value_to_json(list)); }

std::vector<Computer> computers_store_load() {
  ReadOutcome read = read_file(computers_store_path());
  if (!read.bytes) return {};
  return computers_parse(*read.bytes).value_or(std::vector<Computer>{});
}

void save_computers(const std::vector<Computer>& list) {
  (void)create_dirs(computers_store_path().parent_path());
  (void)store_write_said(computers_store_path(), "viewer",
                         write_file_replace(computers_store_path(), computers_text(list)));
}

void push_unique_name(std::vector<std::string>& list, const std::string& name) {
  if (list.size() >= kListMax || std::find(list.begin(), list.end(), name) != list.end()) return;
  list.push_back(name);
}

void push_unique_address(std::vector<std::string>& list, const std::string& address) {
  auto want = ip_normal(address);
  if (!want || list.size() >= kListMax) return;
  for (const auto& held : list) {
    if (ip_normal(held) == want) return;
  }
  list.push_back(want->second);
}

void remember_computer(Computer computer, const std::optional<std::string>& address) {
  change([&](std::vector<Computer>& list) {
    std::vector<std::string> saved_addrs, saved_names;
    auto it = std::find_if(list.begin(), list.end(), [&](const Computer& c) { return c.id == computer.id; });
    if (it != list.end()) {
      saved_addrs = std::move(it->addrs);
      saved_names = std::move(it->names);
      list.erase(it);
    }
    std::vector<std::string> addrs, names;
    if (address) push_unique_address(addrs, *address);
    for (const auto& a : saved_addrs) push_unique_address(addrs, a);
    for (const auto& n : computer.names) push_unique_name(names, n);
    for (const auto& n : saved_names) push_unique_name(names, n);
    computer.addrs = std::move(addrs);
    computer.names = std::move(names);
    list.push_back(std::move(computer));
    return true;
  });
}

std::optional<Computer> saved_computer_find(const std::string& url) {
  for (auto& c : computers_store_load()) {
    if (c.url == url) return c;
  }
  return std::nullopt;
}

void forget_saved_computer(const std::string& id) {
  change([&](std::vector<Computer>& list) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Computer& c) { return c.id == id; });
    if (it == list.end()) return false;
    std::string url = it->url;
    list.erase(it);
    viewer_prefs_clear_credentials(url);
    return true;
  });
}

}  // namespace quelt::viewer
