#pragma once
// The built-in self test: fixed inputs run through the capture modules' pure
// pieces, each result compared with the value it must have.

// Runs every fixture in order, then writes {"ok":true,"type":"selftest"}. The
// first check that does not hold raises the failure with its own sentence and
// nothing after it runs.
void selftest();
