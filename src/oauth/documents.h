// Clients named by the https URL of their metadata document, and the one
// fetch of outside JSON (metadata documents and key sets): a public address
// resolved first, then curl pinned to it.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "json/record.h"
#include "oauth/clients.h"

namespace quelt::oauth {

struct SignIns;  // pending.h

// A copy per lookup; entries are fresh for 600 s, at most 64 kept.
class DocumentCache {
 public:
  using Clock = std::chrono::steady_clock;
  std::optional<json::Any> fresh(const std::string& key, Clock::time_point now);
  void insert(const std::string& key, json::Any document, Clock::time_point now);
  size_t size();

 private:
  std::mutex mu_;
  std::map<std::string, std::pair<Clock::time_point, json::Any>> entries_;
};

// https:// (and http://127.0.0.1 in test mode) names a document; none for
// any other id, which is looked up in agents.json.
std::optional<Result<ResolvedClient>> client_document_lookup(SignIns& sign_ins, const std::string& client_id);

// The JSON at `url`, or the text for the agent ("couldn't fetch it" and the
// others; the detail goes to the log only). Counted and cached in the host's sign-ins.
Result<json::Any> client_metadata_fetch(SignIns& sign_ins, const std::string& url, bool use_cache);

// The rules a document URL must meet before anything is fetched.
bool document_url_ok(std::string_view url);

// The document's checks, in order, as the lookup runs them.
Result<ResolvedClient> client_document_check(const std::string& client_id, const json::Any& document);

}  // namespace quelt::oauth
