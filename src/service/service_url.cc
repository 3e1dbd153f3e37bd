#include "service/service_url.h"

#include "base/base64.h"
#include "state/host_key.h"

namespace quelt {

namespace {

std::string app_url(std::string_view key_id) {
  std::string base = service_base_url();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/app/#r=" + std::string(key_id);
}

}  // namespace

Result<std::string> host_key_id(std::span<const uint8_t> public_key) {
  if (public_key.size() > 97) return make_error("host public key is longer than 97 bytes");
  return base64::encode_url(std::span<const unsigned char>(public_key.data(), public_key.size()));
}

Result<std::string> remote_link_url(std::span<const uint8_t> public_key, std::string_view link_token) {
  auto id = host_key_id(public_key);
  if (!id) return id.error();
  return app_url(*id) + "&l=" + std::string(link_token);
}

Result<std::string> remote_app_url(std::span<const uint8_t> public_key) {
  auto id = host_key_id(public_key);
  if (!id) return id.error();
  return app_url(*id);
}

std::string host_key_id(const HostKey& key) {
  auto point = key.public_point();
  return base64::encode_url(std::span<const unsigned char>(point.data(), point.size()));
}

std::string remote_link_url(const HostKey& key, std::string_view link_token) {
  return app_url(host_key_id(key)) + "&l=" + std::string(link_token);
}

std::string remote_app_url(const HostKey& key) { return app_url(host_key_id(key)); }

}  // namespace quelt
