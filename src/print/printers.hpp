#pragma once
// The order in which printers are listed.

#include <string>
#include <string_view>
#include <vector>

#include "print/records.hpp"

namespace quillora::print {

// The text lower-cased by Unicode's default full case mapping (final sigma included, no
// language tailoring).
std::string lower_case(std::string_view text);

// Stable sort: the default printer first, then by lower-cased name compared byte by byte.
// Printers that tie on both keep their listed order.
void sort_printers(std::vector<Printer>& printers);

}  // namespace quillora::print
