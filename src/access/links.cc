#include "access/links.h"

#include <algorithm>
#include <cstdio>

#include "access/store.h"
#include "base/ip.h"
#include "base/text.h"
#include "policy/managed.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

// The first live link with this hash.
Link* find_live(AccessStore& store, std::string_view hash, uint64_t now) {
  for (Link& link : store.links) {
    if (link_live(link, now) && hash_equals(link.hash, hash)) return &link;
  }
  return nullptr;
}

}  // namespace

Result<NewLink> link_create_checked(const fs::path& path, AccessDuration grant, const Scope& scope) {
  if (auto allowed = policy_require(policy_read_managed(), "links"); !allowed) return allowed.error();
  return access_create_link(path, kLinkLifetimeSecs, grant, scope, std::nullopt);
}

Result<NewLink> access_create_link(const fs::path& path, uint64_t lifetime_secs, AccessDuration grant,
                                   const Scope& scope, std::optional<uint32_t> owner) {
  auto token = access_new_token();
  if (!token) return token.error();
  uint64_t start = access_now();
  NewLink made{*token, scope, clamp_grant(grant), add_secs(start, lifetime_secs)};
  Link link{token_sha256_hex(*token), made.expires, whole_secs(made.grant), scope, std::nullopt, owner};
  auto r = access_store_update(path, [&](AccessStore& store, uint64_t) { store.links.push_back(link); });
  if (!r) return r.error();
  return made;
}

std::optional<Scope> access_find_link(const fs::path& path, std::string_view token) {
  AccessStore store = access_read_store(path);
  if (Link* link = find_live(store, token_sha256_hex(token), access_now())) return link->scope;
  return std::nullopt;
}

Result<std::optional<IssuedPass>> access_redeem_magic_link(const fs::path& path, std::string_view token,
                                                           std::string_view device_label, std::string_view client_ip) {
  std::string hash = token_sha256_hex(token);
  {
    // A guess that matches nothing must not cost a lock or a disk write.
    AccessStore seen = access_read_store(path);
    if (!find_live(seen, hash, access_now())) return std::optional<IssuedPass>();
  }
  auto pass_token = access_new_token();
  if (!pass_token) return pass_token.error();
  std::string network = ip_network_key(client_ip);
  std::string os = device_label_os(device_label);

  std::optional<IssuedPass> issued;
  auto r = access_store_change(path, [&](AccessStore& store, uint64_t now) {
    Link* link = find_live(store, hash, now);
    if (!link) return false;  // gone since the look-up
    uint64_t expires = 0;
    if (!link->used) {
      expires = add_secs(now, link->grant_secs);
      link->used = Used{network, os, expires, 1};
    } else {
      Used& used = *link->used;
      if (link->scope.passkey || used.devices >= kMaxLinkDevices || now >= used.pass_expires ||
          used.network != network || used.os != os) {
        return true;
      }
      ++used.devices;
      expires = used.pass_expires;
    }
    Pass pass;
    pass.hash = token_sha256_hex(*pass_token);
    pass.expires = expires;
    pass.scope = link->scope;
    pass.created = now;
    pass.device = std::string(device_label);
    pass.link = link->hash;
    store.passes.push_back(std::move(pass));
    issued = IssuedPass{*pass_token, link->scope, expires};
    return true;
  });
  if (!r) return r.error();
  return issued;
}

Result<void> access_expire_link(const fs::path& path, std::string_view token) {
  std::string hash = token_sha256_hex(token);
  return access_store_update(path, [&](AccessStore& store, uint64_t) {
    auto it =
        std::find_if(store.links.begin(), store.links.end(), [&](const Link& l) { return hash_equals(l.hash, hash); });
    if (it != store.links.end()) it->expires = 0;
  });
}

Result<size_t> access_remove_link_and_passes(const fs::path& path, std::string_view token, bool remove_link) {
  std::string hash = token_sha256_hex(token);
  return access_store_update(path, [&](AccessStore& store, uint64_t) {
    size_t removed = std::erase_if(store.passes, [&](const Pass& p) { return p.link && hash_equals(*p.link, hash); });
    if (remove_link) std::erase_if(store.links, [&](const Link& l) { return hash_equals(l.hash, hash); });
    return removed;
  });
}

std::string device_label_os(std::string_view label) {
  auto at = label.rfind(" on ");
  std::string_view os = at == std::string_view::npos ? label : label.substr(at + 4);
  return std::string(text::trim(os));
}

std::string ip_network_key(std::string_view address) {
  // A zone ("fe80::1%eth0") names an interface, not a network.
  if (auto v6 = ip6_parse(address.substr(0, address.find('%')))) {
    const auto& b = v6->bytes;
    char out[48];
    std::snprintf(out, sizeof out, "%x:%x:%x:%x::/64", (b[0] << 8) | b[1], (b[2] << 8) | b[3], (b[4] << 8) | b[5],
                  (b[6] << 8) | b[7]);
    return out;
  }
  if (auto v4 = ip4_parse(address)) return ip_text(*v4);
  return std::string(address);
}

}  // namespace quelt
