#include "paths/paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

using Env = std::vector<std::pair<const char*, std::optional<std::string>>>;

// Sets every variable the resolvers read (absent unless given).
class EnvFixture {
 public:
  explicit EnvFixture(const Env& given) {
    for (const char* name : {"QUELT_CONFIG_DIR", "APPDATA", "USERPROFILE", "XDG_CONFIG_HOME", "HOME", "LOCALAPPDATA",
                             "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
      std::optional<std::string> value;
      for (const auto& [n, v] : given) {
        if (std::string(n) == name) value = v;
      }
      guards_.push_back(std::make_unique<ScopedEnv>(name, value));
    }
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> guards_;
};

struct ConfigCase {
  Env env;
  std::string config;
  std::string token;
};

TEST(ConfigDir, FollowsTheOrderOfItsSources) {
  const ConfigCase cases[] = {
      {{{"QUELT_CONFIG_DIR", "/missing/x"}, {"APPDATA", "/a"}}, "/missing/x", "/missing/x/token"},
      {{{"QUELT_CONFIG_DIR", ""}, {"HOME", "/h"}}, "", "token"},
      {{{"APPDATA", "/u/AppData/Roaming"}, {"USERPROFILE", "/u"}},
       "/u/AppData/Roaming/Quelt",
       "/u/AppData/Roaming/Quelt/token"},
      {{{"APPDATA", "/u/Roaming/"}}, "/u/Roaming/Quelt", "/u/Roaming/Quelt/token"},
      {{{"USERPROFILE", "/u"}, {"HOME", "/h"}}, "/u/.config/quelt", "/u/.config/quelt/token"},
      {{{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x/quelt", "/x/quelt/token"},
      {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}}, "/h/.config/quelt", "/h/.config/quelt/token"},
      {{{"HOME", "/h"}}, "/h/.config/quelt", "/h/.config/quelt/token"},
      {{}, ".config/quelt", ".config/quelt/token"},
      // A relative home or base folder is none: it would name folders under
      // wherever the program was started.
      {{{"HOME", "."}}, ".config/quelt", ".config/quelt/token"},
      {{{"APPDATA", "roaming"}, {"USERPROFILE", "u"}, {"HOME", "/h"}}, "/h/.config/quelt", "/h/.config/quelt/token"},
  };
  for (const auto& c : cases) {
    EnvFixture env(c.env);
    EXPECT_EQ(config_dir(), fs::path(c.config)) << c.config;
    EXPECT_EQ(token_file_path(), fs::path(c.token)) << c.token;
  }
}

TEST(ConfigDir, SeesAChangeMadeLaterInTheProcess) {
  EnvFixture env(Env{{"QUELT_CONFIG_DIR", "/first"}});
  EXPECT_EQ(config_dir(), fs::path("/first"));
  ScopedEnv changed("QUELT_CONFIG_DIR", "/second");
  EXPECT_EQ(config_dir(), fs::path("/second"));
}

TEST(HomeAndLogDirs, FallBackToTheXdgFoldersAndHome) {
  {
    // No folder of its own: the program refuses to keep files (main, queltw).
    EnvFixture env(Env{});
    EXPECT_EQ(home_dir(), fs::path());
    EXPECT_TRUE(config_dir_problem());
  }
  {
    // A configuration folder given without a home holds the logs too.
    EnvFixture env(Env{{"QUELT_CONFIG_DIR", "/c"}});
    EXPECT_FALSE(config_dir_problem());
    EXPECT_EQ(host_log_dir(), fs::path("/c/logs"));
  }
  {
    EnvFixture env(Env{{"USERPROFILE", "/u"}, {"HOME", "/h"}, {"LOCALAPPDATA", "/l"}});
    EXPECT_EQ(home_dir(), fs::path("/u"));
    EXPECT_EQ(local_app_data_dir(), fs::path("/l"));
    EXPECT_EQ(host_log_dir(), fs::path("/l/Quelt/Logs"));
  }
  {
    EnvFixture env(Env{{"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}});
    EXPECT_EQ(home_dir(), fs::path("/h"));
    EXPECT_EQ(local_app_data_dir(), fs::path("/h/.local/share"));
    EXPECT_EQ(host_log_dir(), fs::path("/s/quelt/logs"));
  }
  {
    EnvFixture env(Env{{"HOME", "/h"}});
    EXPECT_EQ(host_log_dir(), fs::path("/h/.local/state/quelt/logs"));
  }
  for (const Env& relative : {Env{{"HOME", "."}}, Env{{"HOME", ""}}, Env{{"HOME", "h"}, {"USERPROFILE", "u"}},
                              Env{{"LOCALAPPDATA", "l"}, {"XDG_DATA_HOME", "d"}}}) {
    EnvFixture env(relative);
    EXPECT_EQ(home_dir(), fs::path());
    EXPECT_TRUE(config_dir_problem());
    EXPECT_EQ(local_app_data_dir(), fs::path());
    EXPECT_EQ(menu_entry_user_path(), fs::path());
    EXPECT_EQ(menu_icon_user_path(), fs::path());
  }
}

// Installed is the layout the install makes: the program in `bin/`, the
// host's library in `lib/quelt/` beside it; the web client's folder is
// optional and decides nothing.
TEST(InstalledRoot, TheProgramsOwnLayoutDecides) {
  TempDir dir;
  fs::create_directories(dir / "root/bin");
  std::ofstream(dir / "root/bin/quelt-host") << "";
  EXPECT_FALSE(installed_root(dir / "root/bin/quelt-host")) << "no library beside";
  fs::create_directories(dir / "root/share/quelt/web");
  EXPECT_FALSE(installed_root(dir / "root/bin/quelt-host")) << "a web folder alone isn't an install";

  fs::create_directories(dir / "root/lib/quelt");
  std::ofstream(dir / "root/lib/quelt/libquelt-host.so") << "";
  auto root = installed_root(dir / "root/bin/quelt-host");
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, fs::canonical(dir / "root"));
  EXPECT_EQ(installed_web_dir(dir / "root/bin/quelt-host"), fs::canonical(dir / "root") / "share/quelt/web");
  fs::remove_all(dir / "root/share");
  EXPECT_TRUE(installed_root(dir / "root/bin/quelt-host")) << "installed without a web client";
  EXPECT_FALSE(installed_web_dir(dir / "root/bin/quelt-host"));

  // A build tree: the program in `src/`, the library in `lib/quelt/`
  // beside, and the build's cache.
  fs::create_directories(dir / "build/src");
  fs::create_directories(dir / "build/lib/quelt");
  std::ofstream(dir / "build/src/quelt") << "";
  std::ofstream(dir / "build/lib/quelt/libquelt-host.so") << "";
  EXPECT_TRUE(installed_root(dir / "build/src/quelt"));
  std::ofstream(dir / "build/CMakeCache.txt") << "";
  EXPECT_FALSE(installed_root(dir / "build/src/quelt"));

  // Started through a link: the target's location decides.
  fs::create_directories(dir / "elsewhere/bin");
  fs::create_symlink(dir / "root/bin/quelt-host", dir / "elsewhere/bin/quelt-host");
  EXPECT_TRUE(installed_root(dir / "elsewhere/bin/quelt-host"));

  EXPECT_FALSE(installed_root(dir / "root/bin/missing"));
  EXPECT_FALSE(installed_root("/"));
}

TEST(InstallDirsDefault, GivenValuesWinAndABuildTreeUsesTheSourceFolders) {
  EnvFixture env(Env{{"HOME", "/h"}});
  // The test program runs from the build folder, which is not an installed copy.
  auto defaults = install_dirs_default(std::nullopt, std::nullopt);
  EXPECT_EQ(defaults.web_dir, source_root() / "web");
  EXPECT_EQ(defaults.log_dir, source_root() / "logs");
  EXPECT_TRUE(fs::exists(source_root() / "CMakeLists.txt"));

  auto given = install_dirs_default(fs::path("w"), fs::path("relative/logs"));
  EXPECT_EQ(given.web_dir, fs::path("w"));
  EXPECT_EQ(given.log_dir, fs::path("relative/logs"));
}

}  // namespace
}  // namespace quelt
