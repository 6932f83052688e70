// The deliverable's loader: whatever the environment says, its machine is the
// built-in default and it touches no file.
#include <simulator/SimulatedMac.h>
#include <simulator/SimulatedTime.h>

#include "DefaultMachine.h"

#include <harness/ScopedMachine.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using foundation::JsonObject;

// Every setting in this machine.json differs from the defaults, so any of it leaking through would
// fail expectDefaultMachine.
TEST(BuiltinMachine, IgnoresSimulatedMacosRoot) {
    harness::ScopedMachine machine;
    machine.write("machine", R"({"osVersion":"14.2","osBuild":"23C64","architecture":"x86_64","timeScale":1000})");
    machine.write("eventkit", R"({"calendars":[]})");

    // machineRoot() is nullopt here whatever SIMULATED_MACOS_ROOT holds.
    EXPECT_FALSE(simulator::machineRoot());
    EXPECT_FALSE(simulator::readState("eventkit"));
    expectDefaultMachine(simulator::machine());
    // With the ignored timeScale 1000 this would be 90 ms; it stays 90 s.
    EXPECT_EQ(simulator::realDuration(std::chrono::seconds(90)), std::chrono::seconds(90));

    simulator::writeState("speech", JsonObject{{"installed", "en-US"}});
    simulator::appendLog("security", JsonObject{{"query", "all"}});
    // writeState and appendLog must return without creating either file in the scoped machine's
    // directory.
    EXPECT_FALSE(std::filesystem::exists(machine.root() / "speech.json"));
    EXPECT_FALSE(std::filesystem::exists(machine.root() / "security.log"));
}

}  // namespace
