// access.json is a file anyone with the owner's account can edit: reading it
// must never crash, and whatever reads must write back to the same store.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "access/links.h"
#include "access/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = quelt::access_store_parse(bytes);
  if (parsed) {
    auto text = quelt::access_store_write(*parsed);
    if (!text) __builtin_trap();  // parsed text is always UTF-8
    auto again = quelt::access_store_parse(*text);
    if (!again || !(*again == *parsed)) __builtin_trap();
  }
  // Client addresses and labels come from the network.
  (void)quelt::ip_network_key(bytes);
  (void)quelt::device_label_os(bytes);
  return 0;
}
