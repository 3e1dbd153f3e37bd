#include "rtc/dtls.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/srtp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <deque>

namespace quelt::rtc {
namespace {

// The browser's side: an OpenSSL DTLS server over memory BIOs with its own
// self-signed certificate (made the same way as ours).
struct Server {
  std::shared_ptr<DtlsCertificate> cert = *DtlsCertificate::generate();
  SSL_CTX* ctx = SSL_CTX_new(DTLS_server_method());
  SSL* ssl = nullptr;
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  std::deque<std::vector<uint8_t>> to_client;
  std::string received;
  bool done = false;
  Server() {
    SSL_CTX_set_tlsext_use_srtp(ctx, "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80");
    SSL_CTX_use_certificate(ctx, cert->x509());
    SSL_CTX_use_PrivateKey(ctx, cert->private_key());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, [](int, X509_STORE_CTX*) { return 1; });
    ssl = SSL_new(ctx);
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(ssl, in, out);
    SSL_set_accept_state(ssl);
  }
  ~Server() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  void receive(std::span<const uint8_t> d) {
    BIO_write(in, d.data(), int(d.size()));
    if (!done) done = SSL_do_handshake(ssl) == 1;
    char buf[2048];
    int n;
    while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) received.append(buf, size_t(n));
    flush();
  }
  void flush() {
    char buf[4096];
    int n;
    while ((n = BIO_read(out, buf, sizeof buf)) > 0) to_client.emplace_back(buf, buf + n);
  }
  std::vector<uint8_t> exported(size_t n) {
    std::vector<uint8_t> m(n);
    static constexpr char kLabel[] = "EXTRACTOR-dtls_srtp";
    SSL_export_keying_material(ssl, m.data(), n, kLabel, sizeof kLabel - 1, nullptr, 0, 0);
    return m;
  }
};

struct Client {
  std::unique_ptr<DtlsTransport> t;
  std::deque<std::vector<uint8_t>> to_server;
  std::optional<SrtpKeys> keys;
  std::string failed;
  std::string data;
};

std::unique_ptr<Client> make_client(Fingerprint expected) {
  auto c = std::make_unique<Client>();
  DtlsTransport::Callbacks cb;
  auto* p = c.get();
  cb.send = [p](std::span<const uint8_t> d) { p->to_server.emplace_back(d.begin(), d.end()); };
  cb.connected = [p](const SrtpKeys& k) { p->keys = k; };
  cb.data = [p](std::span<const uint8_t> d) { p->data.append(d.begin(), d.end()); };
  cb.failed = [p](const std::string& why) { p->failed = why; };
  auto t = DtlsTransport::create(*DtlsCertificate::generate(), std::move(expected), std::move(cb));
  EXPECT_TRUE(t.ok());
  c->t = std::move(*t);
  return c;
}

void shuttle(Client& c, Server& s) {
  for (int round = 0; round < 20; ++round) {
    if (c.to_server.empty() && s.to_client.empty()) break;
    while (!c.to_server.empty()) {
      auto d = std::move(c.to_server.front());
      c.to_server.pop_front();
      s.receive(d);
    }
    while (!s.to_client.empty()) {
      auto d = std::move(s.to_client.front());
      s.to_client.pop_front();
      c.t->receive(d);
    }
  }
}

TEST(Dtls, TheHandshakeVerifiesThePeerAndExportsTheSrtpKeys) {
  Server s;
  auto c = make_client(s.cert->fingerprint());
  c->t->start();
  ASSERT_FALSE(c->to_server.empty());  // the ClientHello
  for (const auto& d : c->to_server) EXPECT_LE(d.size(), 1200u);
  shuttle(*c, s);
  ASSERT_TRUE(c->keys) << c->failed;
  EXPECT_TRUE(c->t->connected());
  EXPECT_EQ(c->keys->profile, SrtpProfile::kAeadAes128Gcm);
  // client key, server key, client salt, server salt
  const auto m = s.exported(2 * (16 + 12));
  std::vector<uint8_t> local(m.begin(), m.begin() + 16), remote(m.begin() + 16, m.begin() + 32);
  local.insert(local.end(), m.begin() + 32, m.begin() + 44);
  remote.insert(remote.end(), m.begin() + 44, m.end());
  EXPECT_EQ(c->keys->local, local);
  EXPECT_EQ(c->keys->remote, remote);
  // Application data both ways (what SCTP rides on).
  ASSERT_TRUE(c->t->send(std::vector<uint8_t>{'h', 'i'}).ok());
  shuttle(*c, s);
  EXPECT_EQ(s.received, "hi");
  SSL_write(s.ssl, "yo", 2);
  s.flush();
  shuttle(*c, s);
  EXPECT_EQ(c->data, "yo");
}

TEST(Dtls, ACertificateOtherThanTheOffersFailsTheHandshake) {
  Server s;
  Fingerprint wrong = s.cert->fingerprint();
  wrong.bytes[0] ^= 1;
  auto c = make_client(wrong);
  c->t->start();
  shuttle(*c, s);
  EXPECT_FALSE(c->keys);
  EXPECT_FALSE(c->t->connected());
  EXPECT_EQ(c->failed, "the peer's certificate doesn't match the offer's fingerprint");
  EXPECT_FALSE(c->t->send(std::vector<uint8_t>{1}).ok());
  // An algorithm we don't know is no match either.
  Server s2;
  Fingerprint odd = s2.cert->fingerprint();
  odd.algorithm = "md5";
  auto c2 = make_client(odd);
  c2->t->start();
  shuttle(*c2, s2);
  EXPECT_FALSE(c2->keys);
  EXPECT_NE(c2->failed.find("unknown hash"), std::string::npos) << c2->failed;
}

TEST(Dtls, PacketKindsFollowTheirFirstByte) {
  struct Case {
    uint8_t first;
    PacketKind kind;
  };
  const Case cases[] = {{0, PacketKind::kStun},    {3, PacketKind::kStun},  {19, PacketKind::kOther},
                        {20, PacketKind::kDtls},   {63, PacketKind::kDtls}, {64, PacketKind::kOther},
                        {127, PacketKind::kOther}, {128, PacketKind::kRtp}, {191, PacketKind::kRtp},
                        {192, PacketKind::kOther}};
  for (const auto& c : cases) {
    const uint8_t p[] = {c.first, 0};
    EXPECT_EQ(packet_kind(p), c.kind) << int(c.first);
  }
  EXPECT_EQ(packet_kind({}), PacketKind::kOther);
  const std::vector<uint8_t> der = {1, 2, 3};
  EXPECT_EQ(certificate_digest("sha-256", der)->size(), 32u);
  EXPECT_EQ(certificate_digest("sha-1", der)->size(), 20u);
  EXPECT_FALSE(certificate_digest("md5", der));
}

}  // namespace
}  // namespace quelt::rtc
