#include <openssl/sha.h>

#include <map>
#include <regex>

#include "base/text.h"
#include "platform/firewall.h"
#include "platform/process.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

constexpr auto kToolLimit = std::chrono::seconds(60);

Result<ProcessOutput> run_tool(const std::string& program, std::vector<std::string> args) {
  ProcessCommand c;
  c.program = program;
  c.args = std::move(args);
  c.timeout = kToolLimit;
  return process_run(c);
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string rich_rule(const char* range, const std::string& service) {
  const bool v6 = std::string_view(range).find(':') != std::string_view::npos;
  return std::string("rule family=\"") + (v6 ? "ipv6" : "ipv4") + "\" source address=\"" + range +
         "\" service name=\"" + service + "\" accept";
}

class Firewalld : public FirewallBackend {
 public:
  explicit Firewalld(FirewallPorts ports) : ports_(ports) {}

  bool managed() override {
    auto state = run_tool("firewall-cmd", {"--state"});
    return state && state->success() && text::trim(state->out) == "running";
  }

  bool inbound_dropped() override {
    auto ruleset = run_tool("nft", {"list", "chains"});
    if (!ruleset || !ruleset->success()) return false;
    // "type filter hook input priority filter; policy drop;"
    static const std::regex dropping(R"(hook input[^;]*;\s*policy drop;)");
    return std::regex_search(ruleset->out, dropping);
  }

  Result<std::vector<FirewallRule>> list() override {
    auto services = cmd({"--permanent", "--get-services"});
    if (!services) return services.error();
    auto in_zone = cmd({"--permanent", "--list-services"});
    if (!in_zone) return in_zone.error();
    auto rich = cmd({"--permanent", "--list-rich-rules"});
    if (!rich) return rich.error();
    const auto zone_words = words(*in_zone);

    // Rich rules of our services: their sources, by service and action.
    static const std::regex rule_re(R"re(source address="([^"]+)".*service name="([^"]+)"\s+(accept|reject|drop))re");
    std::map<std::pair<std::string, bool>, std::string> sources;
    size_t start = 0;
    while (start < rich->size()) {
      const size_t end = std::min(rich->find('\n', start), rich->size());
      const std::string line = rich->substr(start, end - start);
      start = end + 1;
      std::smatch m;
      if (!std::regex_search(line, m, rule_re)) continue;
      auto& joined = sources[{m[2].str(), m[3].str() == "accept"}];
      joined += (joined.empty() ? "" : ",") + m[1].str();
    }

    std::vector<FirewallRule> rules;
    for (const auto& service : words(*services)) {
      if (service.rfind("quelt-", 0) != 0) continue;
      // A service whose details can't be read is still a rule, without them.
      auto description = cmd({"--permanent", "--service=" + service, "--get-description"});
      auto short_name = cmd({"--permanent", "--service=" + service, "--get-short"});
      FirewallRule base;
      if (description) base.program = first_line(*description);
      if (short_name) base.name = first_line(*short_name);
      if (std::find(zone_words.begin(), zone_words.end(), service) != zone_words.end()) {
        FirewallRule r = base;
        r.remote = "any";
        rules.push_back(r);
      }
      for (bool allow : {true, false}) {
        auto it = sources.find({service, allow});
        if (it == sources.end()) continue;
        FirewallRule r = base;
        r.remote = it->second;
        r.allow = allow;
        rules.push_back(r);
      }
    }
    return rules;
  }

  void add(const fs::path& program, FirewallScope scope) override {
    const std::string service = firewalld_service_name(program);
    (void)cmd({"--permanent", "--new-service=" + service});
    (void)cmd({"--permanent", "--service=" + service, "--set-short=Quelt"});
    (void)cmd({"--permanent", "--service=" + service, "--set-description=" + program.string()});
    (void)cmd({"--permanent", "--service=" + service, "--add-port=" + std::to_string(ports_.tcp) + "/tcp"});
    (void)cmd({"--permanent", "--service=" + service, "--add-port=" + std::to_string(ports_.udp) + "/udp"});
    if (ports_.https != 0) {
      (void)cmd({"--permanent", "--service=" + service, "--add-port=" + std::to_string(ports_.https) + "/tcp"});
    }
    for (uint16_t port : ports_.forward) {
      (void)cmd({"--permanent", "--service=" + service, "--add-port=" + std::to_string(port) + "/tcp"});
    }
    if (scope == FirewallScope::Any) {
      (void)cmd({"--permanent", "--add-service=" + service});
    } else if (scope == FirewallScope::Tailscale) {
      for (const char* range : kTailnetRanges)
        (void)cmd({"--permanent", "--add-rich-rule=" + rich_rule(range, service)});
    }
    (void)cmd({"--reload"});
  }

  void change(const fs::path& program, FirewallScope scope) override {
    remove_services(program, false);
    add(program, scope);
  }

  void remove(const fs::path& program) override { remove_services(program, true); }

  FirewallPorts ports() const override { return ports_; }

 private:
  Result<std::string> cmd(std::vector<std::string> args) {
    auto ran = run_tool("firewall-cmd", std::move(args));
    if (!ran) return ran.error();
    if (!ran->success()) return make_error("firewall-cmd: " + first_line(ran->err));
    return ran->out;
  }

  // Every service of ours for the program: out of the zone, its rich rules
  // gone, the service deleted.
  void remove_services(const fs::path& program, bool reload) {
    auto services = cmd({"--permanent", "--get-services"});
    auto rich = cmd({"--permanent", "--list-rich-rules"});
    if (!services) return;
    for (const auto& service : words(*services)) {
      if (service.rfind("quelt-", 0) != 0) continue;
      auto description = cmd({"--permanent", "--service=" + service, "--get-description"});
      if (!description || !firewall_same_program(first_line(*description), program)) continue;
      (void)cmd({"--permanent", "--remove-service=" + service});
      if (rich) {
        size_t start = 0;
        while (start < rich->size()) {
          const size_t end = std::min(rich->find('\n', start), rich->size());
          const std::string line = rich->substr(start, end - start);
          start = end + 1;
          if (line.find("service name=\"" + service + "\"") != std::string::npos) {
            (void)cmd({"--permanent", "--remove-rich-rule=" + line});
          }
        }
      }
      (void)cmd({"--permanent", "--delete-service=" + service});
    }
    if (reload) (void)cmd({"--reload"});
  }

  FirewallPorts ports_;
};

}  // namespace

std::string firewalld_service_name(const fs::path& program) {
  const std::string& text = program.native();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return "quelt-" + text::hex_encode(digest, 4);
}

std::unique_ptr<FirewallBackend> firewalld_backend(FirewallPorts ports) { return std::make_unique<Firewalld>(ports); }

}  // namespace quelt
