// What every node test of the window-appearance add-on shares: a temporary simulated
// Mac for this process, the host fixture (loaded first, as the host is there before
// any add-on) and the add-on's twin.
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { endianness, tmpdir } from 'node:os';
import path from 'node:path';

const require = createRequire(import.meta.url);

export const machine = mkdtempSync(path.join(tmpdir(), 'tarnel-window-'));
process.env.SIMULATED_MACOS_ROOT = machine;
process.on('exit', () => rmSync(machine, { recursive: true, force: true }));

export const twinPath = path.join(process.env.TARNEL_SIMULATOR_ADDON_DIR, 'ovrelle-window-appearance.node');
export const deliverablePath = path.join(process.env.TARNEL_ADDON_DIR, 'ovrelle-window-appearance.node');
export const fixturePath = path.join(process.env.TARNEL_SIMULATOR_ADDON_DIR, 'tarnel-host-fixture.node');

export const fixture = require(fixturePath);
export const glass = require(twinPath);

// Window style bits.
export const TITLED = 1;
export const CLOSABLE = 2;
export const MINIATURIZABLE = 4;
export const RESIZABLE = 8;
export const FULL_SIZE_CONTENT_VIEW = 0x8000;
export const STANDARD = TITLED | CLOSABLE | MINIATURIZABLE | RESIZABLE;

// A handle's address as the fixture reports addresses ("0x…").
export function address(handle) {
  const value = endianness() === 'LE' ? handle.readBigUInt64LE(0) : handle.readBigUInt64BE(0);
  return `0x${value.toString(16)}`;
}

// A handle holding `value` as a native pointer.
export function handleOf(value) {
  const handle = Buffer.alloc(8);
  if (endianness() === 'LE') handle.writeBigUInt64LE(BigInt(value));
  else handle.writeBigUInt64BE(BigInt(value));
  return handle;
}

// Runs `body` with the machine's accessibility settings and system version changed,
// putting the defaults back afterwards.
export function withMachine({ reduceTransparency = false, increaseContrast = false, systemVersion = '26.0' }, body) {
  fixture.setAccessibility({ reduceTransparency, increaseContrast });
  fixture.setSystemVersion(systemVersion);
  try {
    return body();
  } finally {
    fixture.setAccessibility({ reduceTransparency: false, increaseContrast: false });
    fixture.setSystemVersion('26.0');
  }
}

// The number of windows the add-on tracks, as its next result reports it.
export function trackedWindowCount() {
  const probe = fixture.createWindow({ key: false });
  const count = glass.inspect(probe.handle).trackedWindowCount;
  fixture.releaseWindow(probe.windowNumber);
  return count;
}
