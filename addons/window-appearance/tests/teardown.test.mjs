// The JavaScript environment's teardown restores every window, also when a
// restoration raises.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { STANDARD } from './support.mjs';

const host = path.join(path.dirname(fileURLToPath(import.meta.url)), 'teardown-host.mjs');

function runHost(scenario) {
  const directory = mkdtempSync(path.join(tmpdir(), 'tarnel-teardown-'));
  try {
    const report = path.join(directory, 'report.json');
    const run = spawnSync(process.execPath, [host, report, scenario], { encoding: 'utf8', timeout: 60_000 });
    return { run, windows: JSON.parse(readFileSync(report, 'utf8')).windows };
  } finally {
    rmSync(directory, { recursive: true, force: true });
  }
}

const rect = (x, y, width, height) => ({ x, y, width, height });

test('environment teardown restores every window', () => {
  const { run, windows } = runHost('all-restore');
  assert.equal(run.status, 0);
  assert.equal(run.stderr, '');
  assert.equal(windows.length, 3);
  for (const window of windows) {
    assert.equal(window.contentViewIsHostView, true);
    assert.equal(window.styleMask, STANDARD);
    assert.equal(window.willCloseObservers, 0);
  }
  assert.deepEqual(windows[0].contentView.frame, rect(0, 0, 900, 622), 'the resize is kept');
  assert.equal(windows[1].titlebarAppearsTransparent, true);
  assert.equal(windows[2].titlebarAppearsTransparent, false);
});

test('an exception while restoring at teardown is caught and the window released', () => {
  const { run, windows } = runHost('restoration-raises');
  assert.equal(run.status, 0, 'the process ends normally');
  assert.equal(run.stderr, '');
  // Teardown restores the windows in no particular order: whichever met the
  // exception is left as it was, and the others are restored.
  const raised = windows.filter((window) => !window.contentViewIsHostView);
  assert.equal(raised.length, 1);
  assert.equal(raised[0].contentView.class, 'NSGlassEffectView', 'that window was left as it was');
  assert.equal(windows.length - raised.length, 2);
  for (const window of windows) assert.equal(window.willCloseObservers, 0, 'every record was released');
});
