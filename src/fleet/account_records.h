// What this computer and the account service send each other, one declared
// record each; the service reads these keys, so a member renamed here no
// longer compiles against its table in account_records.cc. Answers are
// another program's: a member of another type counts as absent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/types.h"

namespace quelt::fleet {

// POST /api/claims; `sig` signs "quelt-claim-v1\n<code>\n<ts>\n<name>".
struct ClaimRequest {
  std::string key;
  std::string code;
  uint64_t ts = 0;
  std::string name;
  std::string sig;
};
QUELT_JSON_DECLARE(ClaimRequest);

// POST /api/claims/remove; `sig` signs "quelt-unclaim-v1\n<ts>".
struct UnclaimRequest {
  std::string key;
  uint64_t ts = 0;
  std::string sig;
};
QUELT_JSON_DECLARE(UnclaimRequest);

// POST /api/fleet/report; `sig` signs "quelt-fleet-v1\n<ts>\n<data>".
struct ReportRequest {
  std::string key;
  uint64_t ts = 0;
  std::string data;  // the facts' JSON text, "" to withdraw them
  std::string sig;
};
QUELT_JSON_DECLARE(ReportRequest);

// POST /api/app/logins: the code is the digest of the secret kept here.
struct AppLoginRequest {
  std::string code;
  std::string name;
};
QUELT_JSON_DECLARE(AppLoginRequest);

// POST /api/app/token
struct AppTokenRequest {
  std::string secret;
};
QUELT_JSON_DECLARE(AppTokenRequest);

// The answer to a claim or a sign-in: the page to open.
struct LinkAnswer {
  std::string url;
  json::Loose<uint64_t> expires;
};
QUELT_JSON_DECLARE(LinkAnswer);

struct RemovedAnswer {
  json::Loose<uint64_t> removed;
};
QUELT_JSON_DECLARE(RemovedAnswer);

struct TokenAnswer {
  json::Loose<std::string> token;
};
QUELT_JSON_DECLARE(TokenAnswer);

struct ComputerRow {
  json::Loose<std::string> id;
  json::Loose<std::string> key;
  json::Loose<std::string> name;
  json::Loose<bool> online;
};
QUELT_JSON_DECLARE(ComputerRow);

// GET /api/app/computers: rows missing their id, key or name are skipped.
struct ComputersAnswer {
  json::Loose<std::vector<json::Loose<ComputerRow>>> computers;
};
QUELT_JSON_DECLARE(ComputersAnswer);

// Any refusal.
struct ErrorAnswer {
  json::Loose<std::string> error;
};
QUELT_JSON_DECLARE(ErrorAnswer);

// account.json: the app's session at the service.
struct AccountFile {
  std::string base;
  std::string token;
};
QUELT_JSON_DECLARE(AccountFile);

// enroll.json and enroll-open.json: a pin and when it stops counting.
struct EnrollmentFile {
  std::string pin;
  uint64_t expires = 0;
};
QUELT_JSON_DECLARE(EnrollmentFile);

}  // namespace quelt::fleet
