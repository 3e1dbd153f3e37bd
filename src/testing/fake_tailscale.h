// A `tailscale` program for PATH in tests. It answers from a fixture folder
// named by QUELT_FAKE_TAILSCALE_DIR: `version`, `status --json`
// (status.json), `whois --json <ip>` (whois-<ip>.json, else whois.json),
// `serve status --json` (serve.json) and `cert ...` (cert.pem). Per
// subcommand word, "sleep-<word>" holds seconds to sleep first and
// "fail-<word>" a standard-error text to give with exit code 1. A missing
// answer file is an exit with code 1. Every call is logged, one line each,
// and the last one leaves its process id in "pid".
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/temp_dir.h"

namespace quelt::testing {

class FakeTailscale {
 public:
  FakeTailscale()
      : path_("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin"),
        fixtures_("QUELT_FAKE_TAILSCALE_DIR", dir_.path().string()) {
    std::filesystem::create_directories(dir_ / "bin");
    std::ofstream script(dir_ / "bin" / "tailscale");
    script << R"SH(#!/bin/sh
d="$QUELT_FAKE_TAILSCALE_DIR"
echo "$@" >> "$d/calls"
echo $$ > "$d/pid"
w="$1"
[ -f "$d/sleep-$w" ] && sleep "$(cat "$d/sleep-$w")"
if [ -f "$d/fail-$w" ]; then cat "$d/fail-$w" >&2; exit 1; fi
case "$w" in
  version) echo "1.0.0-fake"; exit 0;;
  status) f="$d/status.json";;
  whois) f="$d/whois-$3.json"; [ -f "$f" ] || f="$d/whois.json";;
  serve) f="$d/serve.json";;
  cert) f="$d/cert.pem";;
  *) echo "unknown command $w" >&2; exit 2;;
esac
[ -f "$f" ] || { echo "no answer for $w" >&2; exit 1; }
cat "$f"
)SH";
    script.close();
    ::chmod((dir_ / "bin" / "tailscale").c_str(), 0755);
  }

  // Writes a fixture file ("status.json", "sleep-status", "fail-cert", ...).
  void set(const std::string& name, const std::string& content) const { std::ofstream(dir_ / name) << content; }
  void clear(const std::string& name) const {
    std::error_code ec;
    std::filesystem::remove(dir_ / name, ec);
  }
  std::string calls() const {
    std::ifstream in(dir_ / "calls");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // How many logged calls begin with `words`.
  int count(const std::string& words) const {
    std::ifstream in(dir_ / "calls");
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(words, 0) == 0) ++n;
    }
    return n;
  }
  int last_pid() const {
    std::ifstream in(dir_ / "pid");
    int pid = 0;
    in >> pid;
    return pid;
  }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path bin() const { return dir_ / "bin"; }

 private:
  TempDir dir_;
  ScopedEnv path_;
  ScopedEnv fixtures_;
};

}  // namespace quelt::testing
