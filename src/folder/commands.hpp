#pragma once
// The folder module's commands: the scan-folder import, the folder picker and the network
// scanner probe.

#include <boost/json.hpp>

#include "shell/call.hpp"
#include "shell/result.hpp"
#include "shell/task.hpp"

namespace quillora::folder {

// `folder`: text. Takes the settled files of the scan folder: a list of FolderFile.
shell::Task<Result<boost::json::value>> folder_take(shell::Call& call);

// No parameters; uses the application's dialogs. The chosen folder's path, or null.
shell::Task<Result<boost::json::value>> folder_pick(shell::Call& call);

// `host`: text. Which probe ports accept a connection there: a Probe.
shell::Task<Result<boost::json::value>> scanner_probe(shell::Call& call);

// Title of the folder dialog.
inline constexpr const char* kPickTitle = "Folder your scanner saves to";

}  // namespace quillora::folder
