#include "app/store_sources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace quelt::app {
namespace {

// What nothing took is named as what it is: a file or folder, or a link.
TEST(StoreShellOpen, AFailureNamesAFileAsAFileAndALinkAsALink) {
  testing::TempDir bin;
  {
    std::ofstream script(bin.path() / "xdg-open");
    script << "#!/bin/sh\nexit 3\n";
  }
  ::chmod((bin.path() / "xdg-open").c_str(), 0755);
  testing::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  auto file = shell_open("/tmp/connections.log");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.message(), "xdg-open couldn't open the file or folder (exit 3)");
  auto link = shell_open(std::string("https://example.net/docs"));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.message(), "xdg-open couldn't open the link (exit 3)");
}

}  // namespace
}  // namespace quelt::app
