#include "messages/query.h"

#include <algorithm>

#include "json/declare.h"

namespace quelt::messages::query {

QUELT_JSON_RECORD(SsoCallback, QUELT_F(code), QUELT_F(state), QUELT_F(error));
QUELT_JSON_RECORD(ScimList, QUELT_F(filter), QUELT_F(startIndex), QUELT_F(count));
QUELT_JSON_RECORD(AdminAuth, QUELT_F(token));
QUELT_JSON_RECORD(FilesRaw, QUELT_F(t), QUELT_F(path));
QUELT_JSON_RECORD(FwdAuth, QUELT_F(t), QUELT_F(to));
QUELT_JSON_RECORD(TestRecords, QUELT_F(kind));
QUELT_JSON_RECORD(TestApprovals, QUELT_F(id), QUELT_F(allow));
QUELT_JSON_RECORD(TestSwitch, QUELT_F(on));
QUELT_JSON_RECORD(TestDrop, QUELT_F(frames));

uint64_t scim_start_index(const ScimList& q) { return q.startIndex.value_or(0) == 0 ? 1 : *q.startIndex; }

uint64_t scim_count(const ScimList& q) { return std::min<uint64_t>(q.count.value_or(100), 500); }

std::string forward_auth_target(const std::optional<std::string>& to) {
  static const std::string kDefault = "/fwd/";
  if (!to || !to->starts_with("/fwd/")) return kDefault;
  if (to->find("//") != std::string::npos || to->find('\\') != std::string::npos) return kDefault;
  for (unsigned char c : *to) {
    if (c < 0x20 || c == 0x7F) return kDefault;
  }
  return *to;
}

}  // namespace quelt::messages::query
