#include "host/host_start.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(HostStart, HostNameFromTheCertificateFile) {
  EXPECT_EQ(host_name_for(std::nullopt), "localhost");
  EXPECT_EQ(host_name_for(std::filesystem::path("/certs/box.tail1.ts.net.crt")), "box.tail1.ts.net");
  EXPECT_EQ(host_name_for(std::filesystem::path("/certs/.crt")), ".crt");
  EXPECT_EQ(host_name_for(std::filesystem::path("/certs/")), "localhost");
}

TEST(HostStart, StatusUrl) {
  EXPECT_EQ(status_url_for("http", "localhost", false, false, 8081), "http://localhost:8081/");
  EXPECT_EQ(status_url_for("https", "box.ts.net", true, false, 8080), "https://box.ts.net/");
  EXPECT_EQ(status_url_for("https", "box.ts.net", false, true, 8080), "https://box.ts.net/");
  EXPECT_EQ(status_url_for("https", "box.ts.net", false, false, 8080), "https://box.ts.net:8080/");
}

}  // namespace
}  // namespace quelt
