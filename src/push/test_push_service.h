// A push service on loopback for tests, and the browser whose keys its
// bodies are sealed to.
#pragma once

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "push/ece.h"
#include "push/store.h"
#include "testing/temp_dir.h"

namespace quelt::push {

// A browser: its key pair and auth secret.
struct Browser {
  std::string scalar, point, auth = std::string(16, 'z');
  Browser() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    BIGNUM* d = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d);
    scalar.resize(32);
    BN_bn2binpad(d, reinterpret_cast<unsigned char*>(scalar.data()), 32);
    BN_free(d);
    point = p256_point(key);
    EVP_PKEY_free(key);
  }
  Subscription sub(std::string endpoint, std::string device) const {
    Subscription s;
    s.endpoint = std::move(endpoint);
    s.device = std::move(device);
    s.p256dh = base64::encode_url(point) + "=";
    s.auth = base64::encode_url(auth);
    return s;
  }
};

struct Received {
  std::string target;
  std::map<std::string, std::string> headers;
  std::string body;
};

// A push service on loopback with a certificate of its own for the name of
// a real service; answers each request with the next status it is given.
// Destroyed before it has served them all, it stops waiting.
class PushService {
 public:
  explicit PushService(std::deque<int> statuses) : statuses_(std::move(statuses)) {
    const auto key = dir_ / "key.pem";
    cert_ = dir_ / "cert.pem";
    const std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "
        "/CN=fcm.googleapis.com -addext subjectAltName=DNS:fcm.googleapis.com -keyout " +
        key.string() + " -out " + cert_.string() + " 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    ctx_.use_certificate_chain_file(cert_.string());
    ctx_.use_private_key_file(key.string(), boost::asio::ssl::context::pem);
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] {
      while (!statuses_.empty() && !stopping_) serve_one();
      done_ = true;
    });
  }
  ~PushService() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string ca() const { return cert_.string(); }
  // Connections that ended without a request: a failed handshake, or one
  // the client gave up on once it had seen the certificate.
  size_t refused() const { return refused_; }
  std::vector<Received> received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }
  // What came within `limit`; the rest is not waited for.
  std::vector<Received> received_within(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    return received();
  }

 private:
  void serve_one() {
    try {
      boost::beast::ssl_stream<boost::asio::ip::tcp::socket> stream(io_, ctx_);
      acceptor_.accept(stream.next_layer());
      boost::beast::error_code refused;
      stream.handshake(boost::asio::ssl::stream_base::server, refused);
      if (refused) {
        ++refused_;
        return;
      }
      boost::beast::flat_buffer buffer;
      boost::beast::http::request<boost::beast::http::string_body> req;
      // A client that rejects the certificate after the handshake closes
      // before sending anything: refused too.
      boost::beast::http::read(stream, buffer, req, refused);
      if (refused) {
        ++refused_;
        return;
      }
      Received r{std::string(req.target()), {}, req.body()};
      for (const auto& f : req) r.headers[std::string(f.name_string())] = std::string(f.value());
      received_.push_back(std::move(r));
      boost::beast::http::response<boost::beast::http::string_body> res{
          static_cast<boost::beast::http::status>(statuses_.front()), 11};
      statuses_.pop_front();
      res.prepare_payload();
      boost::beast::http::write(stream, res);
      boost::beast::error_code ec;
      stream.shutdown(ec);
    } catch (const std::exception& e) {
      if (!stopping_) ADD_FAILURE() << e.what();
    }
  }

  testing::TempDir dir_;
  std::filesystem::path cert_;
  boost::asio::io_context io_;
  boost::asio::ssl::context ctx_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::deque<int> statuses_;
  std::vector<Received> received_;
  size_t refused_ = 0;
  std::atomic<bool> stopping_{false}, done_{false};
  std::thread thread_;
};

}  // namespace quelt::push
