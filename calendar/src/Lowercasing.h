#pragma once
// Unicode lower-casing of valid UTF-8 text (full case mappings, no locale), as the
// platform's string lower-casing does. Kept here until the platform layer offers it.

#include <string>
#include <string_view>

namespace calendar {

std::string lowercased(std::string_view text);

}  // namespace calendar
