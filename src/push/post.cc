#include "push/post.h"

#include <mutex>

#include "platform/http_client.h"

namespace quelt::push {
namespace {

struct TestConnector {
  std::string address;
  uint16_t port = 0;
  std::string ca_file;
};

// Process-wide: tests send every push of the process to their own service.
std::mutex& connector_lock() {
  static std::mutex lock;
  return lock;
}
std::optional<TestConnector>& connector() {
  static std::optional<TestConnector> c;
  return c;
}

}  // namespace

void push_set_test_connector(std::string address, uint16_t port, std::string ca_file) {
  std::lock_guard hold(connector_lock());
  connector() = TestConnector{std::move(address), port, std::move(ca_file)};
}

Result<int> push_post(const PostRequest& request, std::chrono::milliseconds limit) {
  if (!request.url.starts_with("https://")) return make_error("push endpoint must be https");
  std::optional<TestConnector> test;
  {
    std::lock_guard hold(connector_lock());
    test = connector();
  }
  HttpRequest post;
  post.method = "POST";
  post.url = request.url;
  post.headers = request.headers;
  post.body = request.body;
  post.timeout = limit;
  post.max_body = 64 * 1024;
  post.protocols = "https";
  // Straight to the push service, as the endpoint's host was checked.
  post.proxy_from_env = false;
  if (test) {
    post.connect_to = std::pair{test->address, test->port};
    post.ca_file = test->ca_file;
  }
  auto answer = http_client().send(post);
  if (!answer) return answer.error();
  return answer->status;
}

}  // namespace quelt::push
