#include "audio/mic_install.h"

#include <spdlog/spdlog.h>

#include <chrono>

#include "audio/mic.h"
#include "base/atomic_file.h"
#include "base/text.h"
#include "paths/paths.h"
#include "platform/process.h"

namespace quelt {

namespace {

constexpr const char* kSinkName = "quelt_mic_speakers";
constexpr const char* kInstalledMark = "microphone-installed";
constexpr const char* kSourceName = "quelt_mic";

Result<std::string> pactl(std::vector<std::string> args) {
  ProcessCommand cmd;
  cmd.program = "pactl";
  cmd.args = std::move(args);
  cmd.timeout = std::chrono::seconds(10);
  auto out = process_run(cmd);
  if (!out) return out.error();
  if (!out->success()) {
    std::string why(text::trim(out->err));
    if (why.empty()) why = out->timed_out ? "it didn't finish" : "exit code " + std::to_string(out->exit_code);
    return make_error("pactl " + cmd.args.front() + ": " + why);
  }
  return std::string(text::trim(out->out));
}

}  // namespace

std::vector<std::string> mic_install_sink_args() {
  return {"load-module", "module-null-sink", std::string("sink_name=") + kSinkName,
          "sink_properties='device.description=\"Speakers (Quelt Microphone)\"'"};
}

std::vector<std::string> mic_install_source_args() {
  return {"load-module", "module-remap-source", std::string("master=") + kSinkName + ".monitor",
          std::string("source_name=") + kSourceName,
          "source_properties='device.description=\"Microphone (Quelt Microphone)\"'"};
}

Result<std::string> mic_install() {
  if (auto cable = mic_find_virtual_cable()) {
    return "The microphone is ready: while a viewer's mic is on, apps here can pick \"" + cable->apps_name + "\".";
  }
  auto sink = pactl(mic_install_sink_args());
  if (!sink) {
    spdlog::warn("microphone: {}", sink.message());
    return make_error("couldn't set up Quelt Microphone (" + sink.message() + ")");
  }
  auto source = pactl(mic_install_source_args());
  if (!source) {
    // Half a microphone would be found as a cable nobody can record from.
    (void)pactl({"unload-module", *sink});
    spdlog::warn("microphone: {}", source.message());
    return make_error("couldn't set up Quelt Microphone (" + source.message() + ")");
  }
  if (auto marked = write_file_atomic(config_dir() / kInstalledMark, "yes\n"); !marked) {
    spdlog::warn("microphone: it won't come back after the sound server restarts: {}", marked.message());
  }
  return std::string(
      "Installed Quelt Microphone: while a viewer's mic is on, apps here can pick \"Microphone (Quelt Microphone)\".");
}

Result<std::string> mic_uninstall() {
  std::error_code ec;
  const bool was_marked = std::filesystem::remove(config_dir() / kInstalledMark, ec);
  auto listed = pactl({"list", "short", "modules"});
  if (!listed) {
    if (was_marked) {
      return std::string("The host no longer sets up Quelt Microphone at its start (" + listed.message() +
                         ", so nothing was unloaded now).");
    }
    return make_error("couldn't reach the sound server (" + listed.message() + ")");
  }
  // The source over the output goes first: the output can't go while it is used.
  std::vector<std::string> sources, sinks;
  for (std::string_view line : text::split_any(*listed, "\n")) {
    const auto fields = text::split_any(line, "\t");
    if (fields.size() < 3) continue;
    const std::string id(text::trim(fields[0]));
    for (std::string_view arg : text::split_any(fields[2], " ")) {
      if (arg == std::string("source_name=") + kSourceName) sources.push_back(id);
      if (arg == std::string("sink_name=") + kSinkName) sinks.push_back(id);
    }
  }
  size_t unloaded = 0;
  for (const auto* ids : {&sources, &sinks}) {
    for (const std::string& id : *ids) {
      if (auto gone = pactl({"unload-module", id}); gone) {
        ++unloaded;
      } else {
        return make_error("couldn't remove Quelt Microphone (" + gone.message() + ")");
      }
    }
  }
  if (unloaded == 0 && !was_marked) return std::string("Quelt Microphone isn't set up here.");
  return std::string("Removed Quelt Microphone. The host sets it up again only after: quelt mic install");
}

void mic_restore_installed() {
  std::error_code ec;
  if (!std::filesystem::exists(config_dir() / kInstalledMark, ec) || mic_find_virtual_cable()) return;
  auto again = mic_install();
  if (again) {
    spdlog::info("microphone: set up again on the sound server (it was installed before)");
  } else {
    spdlog::warn("microphone: {}", again.message());
  }
}

}  // namespace quelt
