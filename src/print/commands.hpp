#pragma once
// The print commands: printing the calling web view's document, the printer list and the
// print queue.

#include <boost/json.hpp>
#include <filesystem>

#include "shell/call.hpp"
#include "shell/result.hpp"
#include "shell/task.hpp"

namespace quillora::print {

// `job`, `dialog`: prints straight to the job's printer or through the print dialog; answers
// the operation's success flag.
shell::Task<Result<boost::json::value>> print_page(shell::Call& call);

// `job`, `fileName`: asks where to save, then prints into that PDF file; answers the file's
// path, or null when the user cancelled.
shell::Task<Result<boost::json::value>> print_pdf(shell::Call& call);

// The system's printers, the default first, then by name.
shell::Task<Result<boost::json::value>> print_printers(shell::Call& call);

// `printer`: the active jobs of the printer's queue.
shell::Task<Result<boost::json::value>> print_jobs(shell::Call& call);

// `printer`, `ids`: cancels jobs; answers the ids that were not cancelled.
shell::Task<Result<boost::json::value>> print_cancel(shell::Call& call);

// `printer`, `ids`: restarts jobs; answers the ids that were not restarted.
shell::Task<Result<boost::json::value>> print_restart(shell::Call& call);

// The chosen path with the extension "pdf": kept when its extension already is "pdf" in any
// letter case, else its last extension replaced or one added.
std::filesystem::path with_pdf_extension(std::filesystem::path path);

}  // namespace quillora::print
