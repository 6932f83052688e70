// The add-on seam: two add-ons loaded into one node process see one simulated
// application when both are built for the simulator, while the deliverable add-on
// sees only the built-in default machine whatever else node has loaded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);
const machine = mkdtempSync(path.join(tmpdir(), 'tarnel-seam-'));
process.env.SIMULATED_MACOS_ROOT = machine;
process.on('exit', () => rmSync(machine, { recursive: true, force: true }));

const fixture = require(path.join(process.env.TARNEL_SIMULATOR_ADDON_DIR, 'tarnel-host-fixture.node'));
const twin = require(path.join(process.env.TARNEL_SIMULATOR_ADDON_DIR, 'tarnel-seam-probe.node'));
const deliverable = require(path.join(process.env.TARNEL_ADDON_DIR, 'tarnel-seam-probe.node'));

test('a window the host fixture makes is a window of the twin add-on\'s application', () => {
  const { handle } = fixture.createWindow({ width: 640, height: 480 });
  assert.ok(twin.contentViews().some((view) => view.equals(handle)));
  assert.equal(twin.contentViews().length, fixture.applicationWindows().length);
});

test('the deliverable add-on sees an application of its own, without the host fixture\'s windows', () => {
  fixture.createWindow();
  assert.ok(fixture.applicationWindows().length > 0);
  assert.deepEqual(deliverable.contentViews(), []);
});

test('the twin reads the machine named by SIMULATED_MACOS_ROOT; the deliverable the built-in one', () => {
  fixture.setAccessibility({ reduceTransparency: true });
  assert.equal(twin.reduceTransparency(), true);
  assert.equal(deliverable.reduceTransparency(), false);
});
