#include "admin/answers.h"

#include "admin/records.h"

namespace quelt::admin {

web::Response admin_bad_request(std::string_view message) {
  return web::Response::json(400, json::to_json(ErrorAnswer{std::string(message)}));
}

web::Response admin_server_error(std::string_view message) {
  return web::Response::json(500, json::to_json(ErrorAnswer{std::string(message)}));
}

web::Response admin_redirect_home(const std::string* cookie) {
  web::Response r;
  r.status = 303;
  r.set_header("Location", "/admin/");
  if (cookie != nullptr) r.set_header("Set-Cookie", *cookie);
  return r;
}

}  // namespace quelt::admin
