// The fleet report: this computer's facts, signed with the host key, sent
// to the account service every 15 minutes while reporting is on.
#include <sys/sysinfo.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <spdlog/spdlog.h>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "base/thread_name.h"
#include "base/thread_owner.h"
#include "fleet/account_records.h"
#include "fleet/fleet.h"
#include "json/declare.h"
#include "platform/sysinfo.h"
#include "state/host_key.h"

namespace quelt {

namespace {

namespace fs = std::filesystem;

constexpr auto kRetryAfter = std::chrono::milliseconds(5500);
constexpr const char* kReportedVersion = "0.21.0";

struct MachineReport {
  std::string os;
  std::string model;
  std::string chip;
  uint32_t ram_gb = 0;
  uint32_t disk_total_gb = 0;
  uint32_t disk_free_gb = 0;
  std::optional<bool> filevault;
  std::optional<bool> firewall;
  uint32_t uptime_h = 0;
  std::optional<uint8_t> battery;
  std::string version;
  bool managed = false;
};
QUELT_JSON_RECORD(MachineReport, QUELT_F(os), QUELT_F(model), QUELT_F(chip), QUELT_F(ram_gb), QUELT_F(disk_total_gb),
                  QUELT_F(disk_free_gb), QUELT_F(filevault), QUELT_F(firewall), QUELT_F(uptime_h), QUELT_F(battery),
                  QUELT_F(version), QUELT_F(managed));

// Installed memory to the nearest GiB.
uint32_t ram_gb() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  const uint64_t bytes = static_cast<uint64_t>(info.totalram) * info.mem_unit;
  return static_cast<uint32_t>((bytes + (uint64_t{1} << 29)) >> 30);
}

// Hours since boot, suspended time included.
uint32_t uptime_h() {
  timespec ts{};
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
  return static_cast<uint32_t>(ts.tv_sec / 3600);
}

std::string read_trimmed(const fs::path& path) {
  auto read = read_file(path);
  return read.bytes ? std::string(text::trim(*read.bytes)) : std::string();
}

// The system's own battery (not a mouse's or a headset's, whose scope is
// "Device"), when there is one that tells its charge.
std::optional<uint8_t> battery_percent() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/class/power_supply", ec)) {
    const fs::path& dir = entry.path();
    if (read_trimmed(dir / "type") != "Battery" || read_trimmed(dir / "scope") == "Device") continue;
    auto percent = parse_decimal<uint32_t>(read_trimmed(dir / "capacity"));
    if (percent && *percent <= 100) return static_cast<uint8_t>(*percent);
  }
  return std::nullopt;
}

MachineReport gather() {
  MachineReport r;
  r.version = kReportedVersion;
  r.managed = fleet_managers_any();
  // A test hook: it changes only what this computer says about itself.
  if (std::getenv("QUELT_FLEET_FAKE") != nullptr) {
    r.os = "Debian GNU/Linux 12";
    r.model = "ThinkPad X1 Carbon";
    r.chip = "Intel Core i7-1365U";
    r.ram_gb = 64;
    r.disk_total_gb = 994;
    r.disk_free_gb = 412;
    r.uptime_h = 52;
    r.battery = 83;
    r.filevault = true;
    r.firewall = false;
    return r;
  }
  r.os = windows_version();
  r.model = sysinfo_machine_model();
  r.chip = sysinfo_cpu_name();
  r.ram_gb = ram_gb();
  std::tie(r.disk_total_gb, r.disk_free_gb) = sysinfo_disk_space();
  r.filevault = sysinfo_bitlocker_state();
  r.firewall = sysinfo_firewall_state();
  r.uptime_h = uptime_h();
  r.battery = battery_percent();
  return r;
}

Result<void> report_send(const HostKey& key, std::string_view data, uint64_t ts) {
  const std::string text = "quelt-fleet-v1\n" + std::to_string(ts) + "\n" + std::string(data);
  auto sig = key.sign(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (!sig) return make_error("signing failed");
  const fleet::ReportRequest body{key.public_b64url(), ts, std::string(data),
                                  base64::encode_url(std::span<const uint8_t>(sig->data(), sig->size()))};
  auto answer = fleet_post_json("/api/fleet/report", json::to_json(body));
  if (!answer) return answer.error();
  return {};
}

}  // namespace

Result<std::string> fleet_report_build(FleetReportKind kind) {
  const std::string facts = json::to_json(gather());
  const bool withdraw = kind == FleetReportKind::kDelete;
  const std::string data = withdraw ? std::string() : facts;
  auto key = host_key_load_or_create("host-key.pk8");
  if (!key) return key.error();
  auto sent = report_send(*key, data, unix_time_s());
  if (!sent && sent.message().find("few seconds") != std::string::npos) {
    std::this_thread::sleep_for(kRetryAfter);
    sent = report_send(*key, data, unix_time_s());
  }
  if (!sent) return sent.error();
  if (!withdraw && create_dirs(fleet_dir())) {
    (void)write_file_replace(fleet_dir() / "last", std::to_string(unix_time_s()));
  }
  return facts;
}

bool fleet_report_due(uint64_t period_s) {
  if (!fleet_is_enabled()) return false;
  auto age = fleet_last_report_age();
  return !age || *age >= period_s;
}

void fleet_report_loop(const FleetReportTimes& times, const std::function<bool()>& stop,
                       const std::function<void(std::chrono::milliseconds)>& wait) {
  for (;;) {
    if (wait) {
      wait(times.tick);
    } else {
      std::this_thread::sleep_for(times.tick);
    }
    if (stop()) return;
    if (!fleet_report_due(times.period_s)) continue;
    if (auto sent = fleet_report_build(FleetReportKind::kReport); !sent) {
      spdlog::debug("fleet report: {}", log_escape(sent.message()));
    }
  }
}

void fleet_report_thread_spawn() {
  host_threads().start("quelt-fleet-report", [](const ThreadStop& stop) {
    fleet_report_loop(
        {}, [&] { return stop.stopped(); }, [&](std::chrono::milliseconds tick) { stop.wait_for(tick); });
  });
}

}  // namespace quelt
