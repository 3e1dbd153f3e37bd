// A configuration folder and policy files of one test of the agents store,
// and records to fill it with.
#pragma once

#include <sys/stat.h>

#include <string>

#include "agents/audit.h"
#include "agents/records.h"
#include "base/atomic_file.h"
#include "testing/config_env.h"

namespace quelt::testing {

class AgentsEnv : public ConfigEnv {
 public:
  std::filesystem::path store() const { return config() / "agents.json"; }
  void write(const std::string& name, const std::string& bytes) const { write_config(name, bytes); }
  void write_store(const oauth::Store& s) const { write("agents.json", oauth::agents_store_write_json(s)); }
  std::string read(const std::string& name = "agents.json") const { return ConfigEnv::read(name); }
  oauth::Store stored() const {
    auto parsed = oauth::agents_store_parse(read());
    return parsed ? *parsed : oauth::Store{};
  }
  // Every write renames a new file over the store: a new inode.
  ino_t inode() const {
    struct stat st {};
    return ::stat(store().c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

// The audit log's last entries as their compact text, oldest first.
inline std::vector<std::string> audit_texts() {
  std::vector<std::string> out;
  for (const auto& a : agent_audit_tail(50)) out.push_back(a.text());
  return out;
}

inline oauth::Client make_client(std::string id, uint64_t created, std::string auth = "client_secret_basic") {
  oauth::Client c;
  c.id = std::move(id);
  c.name = "Agent " + c.id;
  c.redirect_uris = {"https://agent.example/cb"};
  c.auth_method = std::move(auth);
  c.grant_types = {"authorization_code", "refresh_token"};
  c.registration_hash = "h";
  c.created = created;
  return c;
}

inline oauth::Grant make_grant(std::string id, std::string client_id, std::string subject, uint64_t now) {
  oauth::Grant g;
  g.id = std::move(id);
  g.client_id = std::move(client_id);
  g.client_name = "Agent " + g.client_id;
  g.domain = "agent.example";
  g.subject = std::move(subject);
  g.scopes = {"computer:view", "computer:use"};
  g.created = now;
  g.last_used = now;
  g.approved_by = "one of your devices";
  return g;
}

}  // namespace quelt::testing
