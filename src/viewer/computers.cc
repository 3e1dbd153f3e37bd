#include "viewer/computers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/ip.h"
#include "base/lock_file.h"
#include "paths/paths.h"
#include "viewer/prefs.h"

namespace quelt::viewer {
namespace {

using json = nlohmann::ordered_json;
constexpr size_t kListMax = 4;

// The address in its usual text form with its family, or none.
std::optional<std::pair<int, std::string>> ip_normal(const std::string& text) {
  auto ip = ip_parse(text);
  if (!ip) return std::nullopt;
  return std::pair{ip->v6 ? AF_INET6 : AF_INET, ip_text(*ip)};
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::optional<std::vector<std::string>> strings(const json& v, bool ips) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return std::nullopt;
    std::string s = e.get<std::string>();
    if (ips) {
      auto n = ip_normal(s);
      if (!n) return std::nullopt;
      s = n->second;
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<Computer> computer_from(const json& e) {
  if (!e.is_object()) return std::nullopt;
  Computer c;
  for (auto [key, member] : {std::pair{"id", &c.id}, std::pair{"name", &c.name}, std::pair{"os", &c.os},
                             std::pair{"url", &c.url}, std::pair{"key", &c.key}}) {
    auto it = e.find(key);
    if (it == e.end() || !it->is_string()) return std::nullopt;
    *member = it->get<std::string>();
  }
  auto addrs = e.find("addrs"), names = e.find("names"), last = e.find("last");
  if (addrs == e.end() || names == e.end() || last == e.end() || !last->is_number_unsigned()) return std::nullopt;
  auto a = strings(*addrs, true), n = strings(*names, false);
  if (!a || !n) return std::nullopt;
  c.addrs = std::move(*a);
  c.names = std::move(*n);
  c.last = last->get<uint64_t>();
  return c;
}

// Changes under the list's lock; an unusable file is kept aside first.
template <class F>
void change(F&& fn) {
  const auto path = computers_store_path();
  (void)create_dirs(path.parent_path());
  auto lock = LockFile::acquire(lock_path_for(path));
  if (!lock) return;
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
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  std::vector<Computer> out;
  for (const auto& e : doc) {
    auto c = computer_from(e);
    if (!c) return std::nullopt;
    out.push_back(std::move(*c));
  }
  std::stable_sort(out.begin(), out.end(), [](const Computer& a, const Computer& b) {
    auto la = lower(a.name), lb = lower(b.name);
    return la != lb ? la < lb : a.id < b.id;
  });
  return out;
}

std::string computers_text(const std::vector<Computer>& list) {
  json doc = json::array();
  for (const auto& c : list) {
    doc.push_back({{"id", c.id},   {"name", c.name},   {"os", c.os},       {"url", c.url},
                   {"key", c.key}, {"addrs", c.addrs}, {"names", c.names}, {"last", c.last}});
  }
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

std::vector<Computer> computers_store_load() {
  ReadOutcome read = read_file(computers_store_path());
  if (!read.bytes) return {};
  return computers_parse(*read.bytes).value_or(std::vector<Computer>{});
}

void save_computers(const std::vector<Computer>& list) {
  (void)create_dirs(computers_store_path().parent_path());
  (void)write_file_replace(computers_store_path(), computers_text(list));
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
