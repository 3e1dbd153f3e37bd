// A rendezvous service of the tests' own on loopback (ws, or wss with a
// certificate the test gives): it challenges each host connection, checks
// its `auth` (the key hashes to the path's id, the signature verifies), says
// Ready, answers "ping" with "pong", and keeps everything the host sent.
// Tests script it: hold Ready, go silent, send any frame, close. Browsers
// reach it at ".../signal/connect/<id>": a `hello` with `online` and
// `iceServers`, then each `offer` {sdp} goes to the newest host connection
// with a `session`, the browser's `ip` and the servers, and the host's
// `answer` or `error` of that session comes back unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelt::testing {

class RendezvousFixture {
 public:
  struct Tls {
    std::string cert_pem_file;
    std::string key_pem_file;
  };
  // Plain ws without `tls`.
  explicit RendezvousFixture(std::optional<Tls> tls = std::nullopt);
  ~RendezvousFixture();

  uint16_t port() const;
  // "http://127.0.0.1:<port>" or "https://…", for QUELT_BASE.
  std::string base_url() const;

  // Script: after a good `auth`, say Ready (default) or not; answer "ping"
  // (default) or stay silent.
  void set_hold_ready(bool hold);
  void set_answer_pings(bool answer);
  // The `iceServers` of hellos and relayed offers, as JSON ("[]" at first).
  void set_ice_servers(std::string json_array);
  // The connect path scripted: `hello` sent in place of the usual one, and
  // each offer answered by `reply` from its SDP in place of the relay
  // (nothing: no reply at all). `reply` runs on the fixture's own thread.
  void set_connect_hello(std::optional<std::string> hello);
  void set_connect_reply(std::function<std::optional<std::string>(const std::string& offer_sdp)> reply);
  // Every new host connection is closed right after its challenge.
  void set_drop_at_once(bool drop);

  // To the newest host connection.
  void send_text(std::string text);
  void send_binary(std::string bytes);
  // Ends the newest host connection with a close message.
  void close();
  // Ends the newest host connection (TCP closed, no close message).
  void drop();

  struct Connection {
    std::string target;
    std::chrono::steady_clock::time_point opened;
    std::string nonce;
    bool auth_ok = false;
    std::string auth_error;
    std::vector<std::string> texts;  // every text message the host sent, "ping"s included
    bool closed_by_host = false;     // a close message came
    bool ended = false;
  };
  std::vector<Connection> connections() const;
  // Polls `done` over the connections until it holds or `limit` passes.
  bool wait_for(const std::function<bool(const std::vector<Connection>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A CA and a server certificate for 127.0.0.1 and localhost, made with the
// openssl command line in `dir`: ca.pem, server.pem, server.key.
bool make_test_ca(const std::string& dir);

}  // namespace quelt::testing
