#include "host/role.h"

#include <atomic>

namespace quelt {

namespace {
std::atomic<bool> g_signin_host{false};
std::atomic<bool> g_follow_input_desktop{false};
}  // namespace

bool signin_host() { return g_signin_host.load(std::memory_order_relaxed); }
bool follow_input_desktop() { return g_follow_input_desktop.load(std::memory_order_relaxed); }
void set_signin_host() { g_signin_host.store(true, std::memory_order_relaxed); }
void set_follow_input_desktop() { g_follow_input_desktop.store(true, std::memory_order_relaxed); }

}  // namespace quelt
