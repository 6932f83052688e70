/*
 * Checks that a ScopedMachine sets the machine-root environment variable to its own root while it
 * lives, and restores the earlier value, or its absence, however its scope is left. The scope can
 * be left normally, through a failed fatal assertion, or by an exception. MachineRootBefore sets a
 * known starting value for each test and afterwards restores the test process's real one. Nested
 * machines hand the variable back to the outer one, and child processes inherit it.
 */
#include <harness/Process.h>
#include <harness/ScopedMachine.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include <stdlib.h>

namespace {

using harness::ExitStatus;
using harness::machineRootVariable;
using harness::Process;
using harness::ScopedMachine;

// nullopt means the variable is unset, which differs from it being set to an empty value.
std::optional<std::string> currentRoot() {
    const char* value = ::getenv(machineRootVariable);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Sets (or removes) the variable for one test and puts the test process's own
// value back afterwards, so these tests start from a known environment.
class MachineRootBefore {
public:
    // The current value is saved before `set` overwrites it, so the destructor can restore the
    // original.
    explicit MachineRootBefore(const std::optional<std::string>& value) : saved_(currentRoot()) { set(value); }
    ~MachineRootBefore() { set(saved_); }

private:
    // nullopt removes the variable instead of setting it to an empty string.
    static void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(machineRootVariable, value->c_str(), 1);
        } else {
            ::unsetenv(machineRootVariable);
        }
    }
    std::optional<std::string> saved_;
};

// How a test can leave the scope of its machine.
void failAnAssertionInsideAMachine() {
    ScopedMachine machine;
    // ASSERT_TRUE returns from this void function, which runs the machine's destructor on the way
    // out of a failed assertion.
    ASSERT_TRUE(false) << "a deliberate failure";
}

struct LeaveCase {
    const char* name;
    std::optional<std::string> before;
    // Captureless lambdas in the table convert to this plain function pointer.
    void (*leave)();
};

void PrintTo(const LeaveCase& test, std::ostream* out) { *out << test.name; }

class ScopedMachineLeft : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(ScopedMachineLeft, RestoresThePreviousEnvironment) {
    const LeaveCase& test = GetParam();
    MachineRootBefore before(test.before);
    test.leave();
    EXPECT_EQ(currentRoot(), test.before);
}

const LeaveCase leaveCases[] = {
    {"EndOfScopeWithoutAPreviousMachine", std::nullopt, [] { ScopedMachine machine; }},
    {"EndOfScopeWithAPreviousMachine", "/previous/machine", [] { ScopedMachine machine; }},
    {"FailedAssertion", "/previous/machine",
     [] { EXPECT_FATAL_FAILURE(failAnAssertionInsideAMachine(), "a deliberate failure"); }},
    {"FailedAssertionWithoutAPreviousMachine", std::nullopt,
     [] { EXPECT_FATAL_FAILURE(failAnAssertionInsideAMachine(), "a deliberate failure"); }},
    {"Exception", "/previous/machine",
     [] {
         // The throw unwinds through the machine's destructor, which must restore the earlier root
         // before EXPECT_THROW catches the exception.
         EXPECT_THROW(
             {
                 ScopedMachine machine;
                 throw std::runtime_error("thrown inside the machine's scope");
             },
             std::runtime_error);
     }},
};

INSTANTIATE_TEST_SUITE_P(Leaving, ScopedMachineLeft, ::testing::ValuesIn(leaveCases),
                         [](const ::testing::TestParamInfo<LeaveCase>& info) { return info.param.name; });

TEST(ScopedMachine, PointsTheProcessAndItsChildrenAtItself) {
    MachineRootBefore before(std::nullopt);
    ScopedMachine machine;
    EXPECT_EQ(currentRoot(), machine.root().string());
    machine.write("machine", R"({"timeScale":10})");
    // The child inherits the variable, and the test expects `write("machine", ...)` to have
    // produced machine.json directly under the root.
    Process process("/bin/sh", {.arguments = {"-c", R"(cat "$SIMULATED_MACOS_ROOT/machine.json")"}});
    EXPECT_EQ(process.readAll(), R"({"timeScale":10})");
    EXPECT_EQ(process.wait(), ExitStatus::exited(0));
}

TEST(ScopedMachine, NestedMachineHandsTheProcessBackToTheOuterOne) {
    MachineRootBefore before(std::nullopt);
    ScopedMachine outer;
    {
        ScopedMachine inner;
        EXPECT_EQ(currentRoot(), inner.root().string());
        // An inner machine gets its own directory, not the outer one's.
        EXPECT_NE(inner.root(), outer.root());
    }
    EXPECT_EQ(currentRoot(), outer.root().string());
}

}  // namespace
