#pragma once
// The row of the analysis programs' tables of model answers that do not convert
// into the program's answer type: a named case (printed by its name) and the
// content the model answers with.

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace analysis::testing {

struct UnconvertibleCase {
    const char* name;
    const char* content;
};

inline void PrintTo(const UnconvertibleCase& answer, std::ostream* out) { *out << answer.name; }

inline std::string unconvertibleCaseName(const ::testing::TestParamInfo<UnconvertibleCase>& info) {
    return info.param.name;
}

}  // namespace analysis::testing
