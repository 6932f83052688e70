#pragma once
// The built-in default machine's settings, as the simulator's tests expect them.

#include <simulator/SimulatedMac.h>

#include <gtest/gtest.h>

inline void expectDefaultMachine(const simulator::Machine& machine) {
    EXPECT_EQ(machine.osMajor, 26);
    EXPECT_EQ(machine.osMinor, 0);
    EXPECT_EQ(machine.osPatch, 0);
    EXPECT_EQ(machine.osBuild, "25A354");
    EXPECT_EQ(machine.architecture, "arm64");
    EXPECT_EQ(machine.timeScale, 1.0);
}
