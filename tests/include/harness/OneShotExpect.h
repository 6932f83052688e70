#pragma once
// The GoogleTest check of a one-shot run that went as every run should unless a
// test says otherwise: exit status 0, standard output read to its end, nothing
// on standard error.

#include <gtest/gtest.h>

#include <harness/OneShot.h>

namespace harness {

inline void expectCleanExit(const OneShotRun& run) {
    EXPECT_EQ(run.status, ExitStatus::exited(0)) << "output: " << run.output;
    EXPECT_TRUE(run.outputEnded) << "standard output did not end; so far: " << run.output;
    EXPECT_EQ(run.errorOutput, "") << "on standard error";
}

}  // namespace harness
