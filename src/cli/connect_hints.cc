#include "cli/connect_hints.h"

#include <ctime>

#include "access/links.h"
#include "access/passes.h"
#include "base/text.h"
#include "cli/qr.h"
#include "nearby/local_ip.h"
#include "paths/paths.h"
#include "secrets/token.h"

namespace quelt::cli {

namespace {

constexpr uint64_t kSetupGrantSecs = 604800;  // 7 days

}  // namespace

ConnectHintsOps connect_hints_ops_default() {
  ConnectHintsOps ops;
  ops.read_status = [] { return status_read(); };
  ops.now = [] { return static_cast<uint64_t>(std::time(nullptr)); };
  ops.token = [] { return token_read(token_file_path()).value_or(""); };
  ops.make_link = [](std::string_view base, AccessDuration grant, const Scope& scope) {
    return link_create(base, grant, true, scope);
  };
  ops.local_ip = []() -> std::optional<std::string> {
    auto ip = nearby::local_ip_probe();
    if (!ip) return std::nullopt;
    return ip_text(*ip);
  };
  return ops;
}

std::string tailnet_web_url(std::string_view name, const std::optional<Status>& status, uint64_t now) {
  if (status && status_is_current(status->updated, now) && status->url &&
      status->url->find(name) != std::string::npos) {
    return *status->url;
  }
  return "https://" + std::string(name) + ":8080/";
}

Result<void> setup_connect_hints(const std::optional<std::string>& tailnet_name, Prompts& prompts,
                                 const ConnectHintsOps& ops) {
  const std::string token = ops.token();
  if (!tailnet_name) {
    auto status = ops.read_status();
    const std::string base = status && status->url ? *status->url : std::string();
    Scope scope;  // full control with files and clipboard, nothing asked
    auto link = ops.make_link(base, std::chrono::seconds(kSetupGrantSecs), scope);
    if (!link) {
      if (auto r = prompts.line(LineKind::kWarning, "Couldn't make a link: " + link.error().message); !r) return r;
      if (auto r = prompts.note("Use Quelt on this computer",
                                "Open " + prompts.url(base.empty() ? "http://localhost:8080/" : base) +
                                    " to try it here.\nTo connect another device later, run " +
                                    prompts.command("quelt link") + ".");
          !r) {
        return r;
      }
    } else {
      const std::string text = qr_text(link->url) + "\nPoint the iPad's camera here, or open the link on it:\n" +
                               prompts.url(link->url) + "\n\nWorks from any network, on one device, within " +
                               format_duration_words(kLinkLifetimeSecs) + ", and gives that device " +
                               format_duration_words(whole_secs(link->grant)) +
                               ".\nMake another any time: " + prompts.command("quelt link");
      if (auto r = prompts.note("Connect from your iPad", text); !r) return r;
    }
  } else {
    const std::string url = tailnet_web_url(*tailnet_name, ops.read_status(), ops.now());
    const std::string text = qr_text(url) + "\nScan this, or open " + prompts.url(url) +
                             " on any device signed in to your Tailscale.\nTip: Share \xE2\x80\xBA Add to Home Screen "
                             "for a true fullscreen app.\n\nDevices outside your tailnet need this token: " +
                             token;
    if (auto r = prompts.note("Connect from your iPad", text); !r) return r;
  }
  if (auto ip = ops.local_ip()) {
    if (auto r = prompts.line(LineKind::kRemark,
                              "From another computer's Quelt app: this one is listed under Machines on this network. "
                              "Over a VPN into it, enter its address there: " +
                                  prompts.url(*ip));
        !r) {
      return r;
    }
  }
  return prompts.outro("All set. Problems or ideas? " + prompts.command("quelt feedback \"\xE2\x80\xA6\""));
}

}  // namespace quelt::cli
