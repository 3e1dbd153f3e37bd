// The test-mode switch and the log of what features would have done on a real
// computer, read back by kind by the test routes.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

// True once the host started with --test; set once, early, and never cleared.
bool test_mode_enabled();
void test_mode_enable();
// Tests only, through testing::ScopedTestMode (testmode/test_mode_testing.h).
void test_mode_set(bool on);

// Appends a record in test mode; does nothing otherwise.
void testmode_record(std::string kind, nlohmann::ordered_json value);

// The values recorded under exactly this kind, oldest first.
std::vector<nlohmann::ordered_json> testmode_records(std::string_view kind);

// A 32-bit float as test-mode JSON writes it: widened, and null when not finite.
nlohmann::ordered_json json_f32(float v);

}  // namespace quelt
