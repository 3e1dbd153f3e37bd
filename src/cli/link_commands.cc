#include "cli/link_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

#include "access/links.h"
#include "access/passes.h"
#include "access/store.h"
#include "base/clock.h"
#include "base/text.h"
#include "cli/prompt.h"
#include "cli/qr.h"
#include "cli/status_commands.h"
#include "host/liveness.h"
#include "ipc/client.h"
#include "json/declare.h"
#include "messages/pipe.h"
#include "secrets/token.h"
#include "service/guest_link.h"

namespace quelt::cli {

namespace {

// What `link --json` prints, members in this order.
struct LinkJson {
  std::string url;
  uint64_t link_expires = 0;
  uint64_t grant_secs = 0;
  Scope scope;
  std::string summary;
};
QUELT_JSON_RECORD(LinkJson, QUELT_F(url), QUELT_F(link_expires), QUELT_F(grant_secs), QUELT_F(scope), QUELT_F(summary));

struct PassesJson {
  std::vector<PassSummary> passes;
};
QUELT_JSON_RECORD(PassesJson, QUELT_F(passes));

}  // namespace

Result<void> link_command(AccessDuration grant, bool json, bool anywhere, const Scope& scope, const Print& print) {
  auto status = status_if_fresh(status_read());
  if (!status || !status->url) {
    // Its address is in status.json alone: a host that can't write it is
    // told as running, not as stopped.
    if (!status && ipc::ipc_request(messages::pipe::Viewers{})) return make_error(status_unwritable_text());
    return make_error(std::string(messages::kPipeNotRunning));
  }
  auto link = link_create(*status->url, grant, anywhere, scope);
  if (!link) return link.error();
  const uint64_t grant_secs = whole_secs(link->grant);
  const std::string summary = "Works on one device, within " + format_duration_words(kLinkLifetimeSecs) +
                              ". Gives that device " + format_duration_words(grant_secs) + " of access (" +
                              scope_describe(link->scope) + ").";
  if (json) {
    print(json::to_json(LinkJson{link->url, link->expires, grant_secs, link->scope, summary}) + "\n");
    return {};
  }
  print(qr_text(link->url) + "\n" + link->url + "\n\n" + summary +
        "\nSee who's in: quelt link --list · cut off everyone: quelt link --revoke\n");
  return {};
}

void link_list(bool json, const Print& print) {
  PassesJson listing{access_read_unexpired(access_store_path())};
  if (json) {
    print(json::to_json(listing) + "\n");
    return;
  }
  if (listing.passes.empty()) {
    print("No devices have magic-link access.\n");
    return;
  }
  const uint64_t now = unix_time_s();
  std::string out;
  for (const PassSummary& pass : listing.passes) {
    out += pass.id + "  " + (pass.device.empty() ? std::string("A browser") : pass.device) + "  " +
           scope_describe(pass.scope) + "  " + format_duration_words(pass.expires > now ? pass.expires - now : 0) +
           " left\n";
  }
  print(out + "\nCut one off: quelt link --revoke <id>\n");
}

TokenInput token_input_default() {
  TokenInput in;
  in.interactive = [] { return ::isatty(STDIN_FILENO) == 1; };
  in.hidden = [](std::string_view prompt, bool check_rule) -> Result<std::string> {
    auto terminal = terminal_stderr();
    Prompts prompts(*terminal);
    EntryRule rule;
    if (check_rule) {
      rule = [](std::string_view typed) -> std::optional<std::string> {
        auto fits = token_rule_check(typed);
        return fits ? std::nullopt : std::optional<std::string>(fits.message());
      };
    }
    return prompts.hidden(prompt, rule);
  };
  in.read_line = []() -> std::optional<std::string> {
    std::string line;
    if (!std::getline(std::cin, line) && line.empty()) return std::nullopt;
    return line;
  };
  in.note = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  return in;
}

Result<void> token_set(const std::filesystem::path& token_file, const TokenInput& input) {
  std::string token;
  if (input.interactive()) {
    auto first = input.hidden("New access token", true);
    if (!first) return first.error();
    auto again = input.hidden("Again, to confirm", false);
    if (!again) return again.error();
    const bool same = *first == *again;
    std::fill(again->begin(), again->end(), '\0');
    if (!same) {
      std::fill(first->begin(), first->end(), '\0');
      return make_error("the tokens don't match; nothing changed");
    }
    token = std::move(*first);
  } else {
    std::string line = input.read_line().value_or("");
    token = std::string(text::trim(line));
    std::fill(line.begin(), line.end(), '\0');
  }
  auto written = token_file_write(token_file, token);
  std::fill(token.begin(), token.end(), '\0');
  if (!written) return written;
  input.note(
      "Token saved. The running host uses it for new connections right away; devices using the old token must sign "
      "in again.\n");
  return {};
}

}  // namespace quelt::cli
