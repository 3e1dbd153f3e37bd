#include "cli/local_mic.h"

#include "audio/mic_install.h"
#include "startup/mic_status.h"

namespace quelt::cli {

MicOps mic_ops_default() {
  return MicOps{[] { return mic_status_load(); }, [] { return mic_install(); }, [] { return mic_uninstall(); }};
}

Result<void> mic_command(const std::string& action, const MicOps& ops,
                         const std::function<void(std::string_view)>& print) {
  if (action == "install" || action == "uninstall") {
    auto text = action == "install" ? ops.install() : ops.uninstall();
    if (!text) return text.error();
    print(*text + "\n");
    return {};
  }
  if (auto name = ops.status()) {
    print("Ready: while a viewer's mic is on, apps here can pick \"" + *name + "\".\n");
  } else {
    print(
        "Not set up: a viewer's microphone needs a virtual microphone in the sound server. Make it: quelt mic "
        "install\n");
  }
  return {};
}

}  // namespace quelt::cli
