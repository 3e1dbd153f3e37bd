// A configuration folder and policy files of one test of the agents store,
// and records to fill it with.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "agents/records.h"
#include "base/atomic_file.h"
#include "testing/temp_dir.h"

namespace quelt::testing {

class AgentsEnv {
 public:
  AgentsEnv()
      : config_("QUELT_CONFIG_DIR", (dir_ / "config").string()),
        machine_("QUELT_POLICY_MACHINE_FILE", (dir_ / "machine-policies.json").string()),
        user_("QUELT_POLICY_USER_FILE", (dir_ / "user-policies.json").string()) {}

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path config() const { return dir_ / "config"; }
  std::filesystem::path store() const { return config() / "agents.json"; }
  void user_policy(const std::string& json) const { std::ofstream(dir_ / "user-policies.json") << json; }
  void write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(config());
    std::ofstream(config() / name, std::ios::binary) << bytes;
  }
  void write_store(const oauth::Store& s) const { write("agents.json", oauth::agents_store_write_json(s)); }
  std::string read(const std::string& name = "agents.json") const {
    auto r = read_file(config() / name);
    return r.bytes ? *r.bytes : std::string("<missing>");
  }
  oauth::Store stored() const {
    auto parsed = oauth::agents_store_parse(read());
    return parsed ? *parsed : oauth::Store{};
  }
  // Every write renames a new file over the store: a new inode.
  ino_t inode() const {
    struct stat st {};
    return ::stat(store().c_str(), &st) == 0 ? st.st_ino : 0;
  }

 private:
  TempDir dir_;
  ScopedEnv config_, machine_, user_;
};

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
