// Feeds arbitrary bytes to the readers of a signed fleet command as the
// rendezvous service relays it: the command text (the first line) and the
// passkey assertion over it (the rest, JSON). The assertion writes back to
// itself; nothing verifies without the pinned key's signature, and on a
// computer with no key pinned no command runs; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fleet/assertion.h"
#include "fleet/command.h"
#include "fleet/fleet.h"
#include "json/record.h"
#include "messages/rendezvous.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The P-256 base point: a valid key whose signatures no input can make.
constexpr const char* kPinnedPoint =
    "BGsX0fLhLEJH-Lzm5WOkQPJ3A32BLeszoPShOUXYmMKWT-NC4v4af5uO5-tKfA-eFivOM1drMV7Oy7ZAaDe_UfU";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A configuration folder below a plain file: nothing can be made or
  // written there, so the fuzzer leaves no log behind.
  char pattern[] = "/tmp/quelt-fuzz-fleet-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (dir == nullptr) std::abort();
  static std::string made;
  made = dir;
  std::atexit([] { std::filesystem::remove_all(made); });
  const std::string file = std::string(dir) + "/file";
  std::ofstream(file) << "";
  ::setenv("QUELT_CONFIG_DIR", (file + "/config").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quelt;
  using messages::rendezvous::Assertion;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t end = text.find('\n');
  const std::string_view cmd = text.substr(0, end);
  const std::string_view rest = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

  auto assertion = json::from_json<Assertion>(rest);
  if (!assertion) return 0;
  auto again = json::from_json<Assertion>(json::to_json(*assertion));
  check(again.ok() && *again == *assertion);

  const std::vector<FleetManager> pinned = {{assertion->id, kPinnedPoint, 1}, {"other", kPinnedPoint, 1}};
  check(!fleet_verify_assertion(cmd, *assertion, pinned, "localhost", "http://localhost:8123"));
  check(!fleet_verify_assertion(cmd, *assertion, {}, "localhost", "http://localhost:8123"));

  const FleetCommandOutcome outcome = fleet_run_command(cmd, *assertion);
  check(!outcome.ok && outcome.after == FleetAfterStep::kNone);
  return 0;
}
