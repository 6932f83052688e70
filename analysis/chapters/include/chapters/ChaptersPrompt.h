#pragma once
// The chapters prompt and the two instruction texts.

#include <string>
#include <string_view>

#include <chapters/ChaptersRequest.h>

namespace chapters {

inline constexpr std::string_view promptVersion = "meeting-chapters-continuity-v2";
inline constexpr int maximumResponseTokens = 640;

// Instructions of a schema-1 request.
extern const std::string_view instructions;
// Instructions of a schema-2 request.
extern const std::string_view contextualInstructions;

// The prompt of a request: the passages JSON after its label (schema 1), or the
// context JSON and the passages JSON, each after its label (schema 2). Throws
// foundation::JsonError when the JSON cannot be written.
std::string prompt(const Request& request);

}  // namespace chapters
