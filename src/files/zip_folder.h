// A folder under the file root as a ZIP archive made while it is sent: a
// walk in name order that leaves out links and what resolves outside the
// root, stored or Deflate level 1 entries by extension, and a task on its
// own thread that feeds a bounded channel.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "files/chunk_channel.h"
#include "files/zip_writer.h"

namespace quelt::files {

// "{name}.zip" of the folder's final name; "folder.zip" when it has none.
std::string zip_download_name(const std::filesystem::path& folder);

// Whether a file of this name is stored rather than compressed.
bool zip_stored_name(std::string_view name);

// Writes the archive of `folder` (entries under `top`/) into `writer`.
Result<void> zip_folder(const std::filesystem::path& root, const std::filesystem::path& folder, std::string top,
                        ByteSink& writer);

// The whole download: archive into the channel, or one error item after the
// chunks sent. `on_end`, when given, runs with the outcome as the task ends.
void zip_download_task(const std::filesystem::path& root, const std::filesystem::path& folder, ChunkSender sender,
                       const std::function<void(const Result<void>&)>& on_end = {});

// Starts the task on its own thread; the receiving end as a response body.
std::shared_ptr<web::BodyStream> zip_download_start(std::filesystem::path root, std::filesystem::path folder,
                                                    std::function<void(const Result<void>&)> on_end = {});

}  // namespace quelt::files
