#pragma once
// The user's default printer as libcups chooses it, the one `lp` prints on when it is given no
// printer: LPDEST, then PRINTER, then the Default line of ~/.cups/lpoptions, then that of the
// system's lpoptions, then the server's own default. Blocking: call it on a blocking worker.

#include <cups/cups.h>
#include <optional>
#include <string>

#include "shell/result.hpp"

namespace quillora::print::cups {

// The default destination's name as the server spells it. None when there is no default, or
// when the one chosen is not a destination that the server has (lp refuses to print then, and
// so does a print without a printer); "The print server didn't answer." when the server can't
// be asked on `http`, or its refusal.
Result<std::optional<std::string>> default_destination(http_t* http);

}  // namespace quillora::print::cups
