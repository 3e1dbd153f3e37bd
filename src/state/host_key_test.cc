#include "state/host_key.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <sys/stat.h>

#include <fstream>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

ProcessOutput run(std::vector<std::string> args) {
  ProcessCommand c;
  c.program = "openssl";
  c.args = std::move(args);
  auto r = process_run(c);
  EXPECT_TRUE(r.ok()) << r.message();
  return r ? *r : ProcessOutput{};
}

std::string bytes_of(const fs::path& p) {
  auto r = read_file(p);
  return r.bytes ? *r.bytes : std::string();
}

std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// r then s, as DER, for the openssl command line.
std::string der_signature(const std::array<uint8_t, 64>& rs) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  int len = i2d_ECDSA_SIG(sig, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  return out;
}

class HostKeyTest : public ::testing::Test {
 protected:
  fs::path key_file() const { return dir_ / "config/remote/host-key.pk8"; }
  TempDir dir_;
  ScopedEnv config_{"QUELT_CONFIG_DIR", (dir_ / "config").string()};
};

TEST_F(HostKeyTest, CreatesTheExactDocumentThatOpensslReads) {
  auto key = host_key_load_or_create("host-key.pk8");
  ASSERT_TRUE(key.ok()) << key.message();
  std::string doc = bytes_of(key_file());
  ASSERT_EQ(doc.size(), 138u);
  const std::string head(
      "\x30\x81\x87\x02\x01\x00\x30\x13\x06\x07\x2A\x86\x48\xCE\x3D\x02\x01\x06\x08\x2A\x86\x48\xCE"
      "\x3D\x03\x01\x07\x04\x6D\x30\x6B\x02\x01\x01\x04\x20",
      36);
  EXPECT_EQ(doc.substr(0, 36), head);
  EXPECT_EQ(doc.substr(68, 5), std::string("\xA1\x44\x03\x42\x00", 5));
  auto point = key->public_point();
  EXPECT_EQ(doc.substr(73), std::string(point.begin(), point.end()));
  EXPECT_EQ(key->public_b64url().size(), 87u);

  struct stat st {};
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(key_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto text = run({"pkey", "-inform", "DER", "-in", key_file().string(), "-noout", "-text"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("prime256v1"), std::string::npos) << text.out;
  auto spki = run({"pkey", "-inform", "DER", "-in", key_file().string(), "-pubout", "-outform", "DER"});
  ASSERT_EQ(spki.exit_code, 0) << spki.err;
  ASSERT_EQ(spki.out.size(), 91u);
  EXPECT_EQ(spki.out.substr(26), std::string(point.begin(), point.end()));

  auto again = host_key_load_or_create("host-key.pk8");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->public_point(), point);
}

TEST_F(HostKeyTest, SignaturesVerifyWithOpenssl) {
  auto key = host_key_load_or_create("direct-key.pk8");
  ASSERT_TRUE(key.ok());
  std::string message = "{\"t\":\"auth\",\"nonce\":\"abc\"}";
  auto sig = key->sign(as_bytes(message));
  ASSERT_TRUE(sig.ok());
  EXPECT_TRUE(key->verify(as_bytes(message), *sig));
  EXPECT_TRUE(p256_verify(key->public_point(), as_bytes(message), *sig));
  auto bad = *sig;
  bad[5] ^= 1;
  EXPECT_FALSE(key->verify(as_bytes(message), bad));
  EXPECT_FALSE(p256_verify(key->public_point(), as_bytes(message + " "), *sig));

  fs::path pk8 = dir_ / "config/remote/direct-key.pk8";
  std::ofstream(dir_ / "msg", std::ios::binary) << message;
  std::ofstream(dir_ / "sig", std::ios::binary) << der_signature(*sig);
  auto pub = run({"pkey", "-inform", "DER", "-in", pk8.string(), "-pubout", "-out", (dir_ / "pub.pem").string()});
  ASSERT_EQ(pub.exit_code, 0) << pub.err;
  auto verified = run({"dgst", "-sha256", "-verify", (dir_ / "pub.pem").string(), "-signature", (dir_ / "sig").string(),
                       (dir_ / "msg").string()});
  EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
}

TEST_F(HostKeyTest, DeletingTheFileMakesANewIdentity) {
  auto first = host_key_load_or_create("host-key.pk8");
  ASSERT_TRUE(first.ok());
  std::string message = "hello";
  auto sig = first->sign(as_bytes(message));
  ASSERT_TRUE(sig.ok());
  fs::remove(key_file());
  auto second = host_key_load_or_create("host-key.pk8");
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->public_point(), first->public_point());
  EXPECT_FALSE(second->verify(as_bytes(message), *sig));
}

TEST_F(HostKeyTest, DamagedOrForeignFilesAreErrorsAndStayUntouched) {
  auto good = HostKey::generate();
  ASSERT_TRUE(good.ok());
  auto doc = good->pkcs8();
  std::string mismatched(doc.begin(), doc.end());
  mismatched[100] ^= 0x40;  // a point that is not this key's
  auto p384 = run({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-outform", "DER"});
  ASSERT_EQ(p384.exit_code, 0);
  std::string random(138, '\0');
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>(i * 37 + 11);
  std::string trailing(doc.begin(), doc.end());
  trailing += '\0';

  for (const std::string& body : {random, mismatched, p384.out, trailing, std::string()}) {
    fs::create_directories(key_file().parent_path());
    std::ofstream(key_file(), std::ios::binary | std::ios::trunc) << body;
    for (int i = 0; i < 2; ++i) {
      auto key = host_key_load_or_create("host-key.pk8");
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(key.message(), key_file().string() + " is not a valid key");
    }
    EXPECT_EQ(bytes_of(key_file()), body);
  }
}

TEST_F(HostKeyTest, ReadErrorsOtherThanAbsenceAreNotANewIdentity) {
  fs::create_directories(key_file());  // a folder where the file belongs
  auto key = host_key_load_or_create("host-key.pk8");
  ASSERT_FALSE(key.ok());
  EXPECT_TRUE(fs::is_directory(key_file()));
}

TEST_F(HostKeyTest, KeysMadeByOpensslLoadAndEncodeByteForByteAlike) {
  auto made =
      run({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", (dir_ / "k.pem").string()});
  ASSERT_EQ(made.exit_code, 0);
  made = run({"pkcs8", "-topk8", "-nocrypt", "-in", (dir_ / "k.pem").string(), "-outform", "DER"});
  ASSERT_EQ(made.exit_code, 0);
  auto key = HostKey::from_pkcs8(as_bytes(made.out));
  ASSERT_TRUE(key.ok()) << key.message();
  auto doc = key->pkcs8();
  EXPECT_EQ(std::string(doc.begin(), doc.end()), made.out);
  auto back = HostKey::from_pkcs8(doc);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->public_point(), key->public_point());
}

TEST_F(HostKeyTest, HostIdIsTheOpensslDigestsFirstHalfInBase64url) {
  auto made =
      run({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", (dir_ / "k.pem").string()});
  ASSERT_EQ(made.exit_code, 0);
  made = run({"pkcs8", "-topk8", "-nocrypt", "-in", (dir_ / "k.pem").string(), "-outform", "DER"});
  ASSERT_EQ(made.exit_code, 0);
  auto key = HostKey::from_pkcs8(as_bytes(made.out));
  ASSERT_TRUE(key.ok()) << key.message();
  // The SubjectPublicKeyInfo ends with the 65-byte point.
  auto spki = run(
      {"pkey", "-in", (dir_ / "k.pem").string(), "-pubout", "-outform", "DER", "-out", (dir_ / "pub.der").string()});
  ASSERT_EQ(spki.exit_code, 0);
  std::string pub = bytes_of(dir_ / "pub.der");
  ASSERT_GE(pub.size(), 65u);
  ASSERT_TRUE(write_file_atomic(dir_ / "point.bin", pub.substr(pub.size() - 65)).ok());
  auto digest =
      run({"dgst", "-sha256", "-binary", "-out", (dir_ / "digest.bin").string(), (dir_ / "point.bin").string()});
  ASSERT_EQ(digest.exit_code, 0);
  std::string half = bytes_of(dir_ / "digest.bin").substr(0, 16);
  std::string expected = base64::encode_url(half);

  std::string id = key->host_id();
  EXPECT_EQ(id, expected);
  EXPECT_EQ(id.size(), 22u);
  EXPECT_EQ(id.find_first_of("+/="), std::string::npos);

  // The service's name of the computer differs from the key text that links carry.
  EXPECT_EQ(key->public_b64url().size(), 87u);
  EXPECT_NE(key->public_b64url().substr(0, 22), id);

  auto host = host_key_load_or_create("host-key.pk8");
  auto direct = host_key_load_or_create("direct-key.pk8");
  ASSERT_TRUE(host.ok() && direct.ok());
  EXPECT_NE(host->host_id(), direct->host_id());
  EXPECT_EQ(host->host_id(), host_key_load_or_create("host-key.pk8")->host_id());
}

TEST_F(HostKeyTest, ProcessesStartingTogetherShareOneKey) {
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) {
    children.push_back(testing::run_child([&, i] {
      auto key = host_key_load_or_create("host-key.pk8");
      if (!key) return 1;
      std::ofstream(dir_ / ("pub" + std::to_string(i))) << key->public_b64url();
      return 0;
    }));
  }
  for (pid_t c : children) EXPECT_EQ(testing::wait_child(c), 0);
  std::string first = bytes_of(dir_ / "pub0");
  EXPECT_EQ(first.size(), 87u);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(bytes_of(dir_ / ("pub" + std::to_string(i))), first);
  auto now = host_key_load_or_create("host-key.pk8");
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(now->public_b64url(), first);
}

}  // namespace
}  // namespace quelt
