#include "platform/listening_ports.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

namespace quelt {

namespace {

// "socket:[12345]" links of /proc/<pid>/fd, as inode numbers.
std::set<uint64_t> socket_inodes(pid_t pid) {
  std::set<uint64_t> out;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(it->path(), link_ec).string();
    if (link_ec || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
    try {
      out.insert(std::stoull(target.substr(8, target.size() - 9)));
    } catch (const std::exception&) {
    }
  }
  return out;
}

// Listening sockets of one table: inode to local port. Rows read
// "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...",
// the address as hex "ADDR:PORT", the state 0A for LISTEN.
void listening(const char* table, std::map<uint64_t, uint16_t>& out) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    uint64_t inode = 0;
    if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    const size_t colon = local.rfind(':');
    if (state != "0A" || colon == std::string::npos || inode == 0) continue;
    try {
      out[inode] = static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

std::set<uint16_t> process_listening_tcp_ports(pid_t pid) {
  const auto inodes = socket_inodes(pid);
  if (inodes.empty()) return {};
  // The tables are those of the caller's network namespace, which a host
  // found through the status file shares.
  std::map<uint64_t, uint16_t> sockets;
  listening("/proc/net/tcp", sockets);
  listening("/proc/net/tcp6", sockets);
  std::set<uint16_t> out;
  for (uint64_t inode : inodes) {
    if (auto it = sockets.find(inode); it != sockets.end()) out.insert(it->second);
  }
  return out;
}

}  // namespace quelt
