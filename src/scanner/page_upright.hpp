#pragma once
// The command `page_upright`: answers a page image turned the right way up when its text
// reads upside down, or null when it needs no turn.

#include <boost/json/value.hpp>

#include "shell/call.hpp"
#include "shell/result.hpp"
#include "shell/task.hpp"

namespace quillora::scanner {

// Parameter `data`: the image file in standard Base64. Answers the Base64 of the turned page
// as a JPEG file, or null; or one sentence.
shell::Task<Result<boost::json::value>> page_upright(shell::Call& call);

}  // namespace quillora::scanner
