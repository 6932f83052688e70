// Attaching, inspecting and detaching, and what the result object reports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  glass, fixture, withMachine, trackedWindowCount, address,
  STANDARD, TITLED, FULL_SIZE_CONTENT_VIEW,
} from './support.mjs';

const RESULT_KEYS = [
  'supported', 'attached', 'contentViewWrapped', 'attachedViewCount', 'trackedWindowCount', 'style', 'reason',
  'contentViewClass', 'originalContentViewClass', 'windowNumber', 'windowStyleMask', 'fullSizeContentView',
  'titlebarAppearsTransparent', 'isKeyWindow', 'visible', 'opaque', 'reducedTransparency', 'highContrast',
  'backingScaleFactor', 'windowFrame', 'bounds', 'glassFrame', 'contentFrame', 'expectedContentFrame',
  'geometryMatchesExpected', 'trafficLights',
];
const BUTTON_KEYS = ['present', 'hidden', 'enabled', 'frame', 'windowFrame', 'centerFromTop'];
const rect = (x, y, width, height) => ({ x, y, width, height });
const ZERO = rect(0, 0, 0, 0);

test('attach, inspect, detach and attach again keep one record', () => {
  const before = trackedWindowCount();
  const { handle, windowNumber } = fixture.createWindow({ x: 50, y: 70, width: 800, height: 600 });

  const attached = glass.attach(handle, 'regular');
  assert.deepEqual(Object.keys(attached), RESULT_KEYS);
  assert.deepEqual(
    { ...attached, trafficLights: undefined },
    {
      supported: true, attached: true, contentViewWrapped: true, attachedViewCount: 1,
      trackedWindowCount: before + 1, style: 'regular', reason: 'attached',
      contentViewClass: 'NSGlassEffectView', originalContentViewClass: 'NSView',
      windowNumber, windowStyleMask: STANDARD | FULL_SIZE_CONTENT_VIEW, fullSizeContentView: true,
      titlebarAppearsTransparent: true, isKeyWindow: true, visible: true, opaque: true,
      reducedTransparency: false, highContrast: false, backingScaleFactor: 2,
      windowFrame: rect(50, 70, 800, 600), bounds: rect(0, 0, 800, 600), glassFrame: rect(0, 0, 800, 600),
      contentFrame: rect(0, 0, 800, 600), expectedContentFrame: rect(0, 0, 800, 600),
      geometryMatchesExpected: true, trafficLights: undefined,
    },
  );
  const raw = fixture.windowState(windowNumber);
  assert.equal(raw.glass.holdsHostView, true);
  assert.equal(raw.glass.cornerRadius, 12);
  assert.equal(raw.glass.style, 0);
  assert.equal(raw.willCloseObservers, 1);

  // The handle names the host's view, which the glass now wraps: it still finds the window.
  const inspected = glass.inspect(handle);
  assert.equal(inspected.reason, 'inspected');
  assert.equal(inspected.attached, true);
  assert.equal(inspected.trackedWindowCount, before + 1);

  const again = glass.attach(handle, 'regular');
  assert.equal(again.reason, 'attached');
  assert.equal(again.trackedWindowCount, before + 1, 'the second attach reuses the record');
  assert.equal(fixture.windowState(windowNumber).willCloseObservers, 1);

  const detached = glass.detach(handle);
  assert.deepEqual(
    { ...detached, trafficLights: undefined },
    {
      ...attached, trafficLights: undefined,
      attached: false, contentViewWrapped: false, attachedViewCount: 0, trackedWindowCount: before, style: null,
      reason: 'detached', contentViewClass: 'NSView', windowStyleMask: STANDARD, fullSizeContentView: false,
      titlebarAppearsTransparent: false, bounds: rect(0, 0, 800, 572), glassFrame: ZERO,
      contentFrame: rect(0, 0, 800, 572), geometryMatchesExpected: false,
    },
    'the window as it was, its content below the titlebar again',
  );
  assert.equal(fixture.windowState(windowNumber).contentViewIsHostView, true);
  assert.equal(fixture.windowState(windowNumber).willCloseObservers, 0);

  const reattached = glass.attach(handle, 'regular');
  assert.equal(reattached.attached, true);
  assert.equal(reattached.trackedWindowCount, before + 1);
  glass.detach(handle);
});

test('the result reports each of the window\'s own flags', async (t) => {
  const flags = (result) => ({
    isKeyWindow: result.isKeyWindow, visible: result.visible, opaque: result.opaque,
    backingScaleFactor: result.backingScaleFactor,
  });
  const { handle, windowNumber } = fixture.createWindow({ key: false, opaque: false, backingScaleFactor: 1 });
  await t.test('HiddenTranslucentAtScale1', () => {
    assert.deepEqual(flags(glass.inspect(handle)), {
      isKeyWindow: false, visible: false, opaque: false, backingScaleFactor: 1,
    });
  });
  await t.test('MadeKey', () => {
    fixture.makeKey(windowNumber);
    assert.deepEqual(flags(glass.inspect(handle)), {
      isKeyWindow: true, visible: true, opaque: false, backingScaleFactor: 1,
    });
  });
  await t.test('ShownButAnotherWindowIsKey', () => {
    fixture.createWindow();
    assert.deepEqual(flags(glass.inspect(handle)), {
      isKeyWindow: false, visible: true, opaque: false, backingScaleFactor: 1,
    });
  });
});

test('detaching a window that never had the glass changes nothing', () => {
  const before = trackedWindowCount();
  const { handle, windowNumber } = fixture.createWindow();
  const state = fixture.windowState(windowNumber);
  const result = glass.detach(handle);
  assert.equal(result.reason, 'detached');
  assert.equal(result.attached, false);
  assert.equal(result.trackedWindowCount, before);
  assert.deepEqual(fixture.windowState(windowNumber), state);
});

test('the traffic lights: present buttons in window coordinates, and a window without a zoom button', () => {
  const { handle } = fixture.createWindow({ width: 640, height: 400, styleMask: TITLED | 2, zoomButton: false });
  const { trafficLights } = glass.inspect(handle);
  assert.deepEqual(Object.keys(trafficLights), ['close', 'minimize', 'zoom']);
  for (const button of Object.values(trafficLights)) assert.deepEqual(Object.keys(button), BUTTON_KEYS);
  // Buttons sit 6 points above the 28-point titlebar's bottom edge, 14 x 16 points.
  assert.deepEqual(trafficLights.close, {
    present: true, hidden: false, enabled: true,
    frame: rect(7, 6, 14, 16), windowFrame: rect(7, 400 - 28 + 6, 14, 16), centerFromTop: 14,
  });
  assert.equal(trafficLights.minimize.present, true);
  assert.equal(trafficLights.minimize.enabled, false, 'the window cannot be minimised');
  assert.deepEqual(trafficLights.zoom, {
    present: false, hidden: true, enabled: false, frame: ZERO, windowFrame: ZERO, centerFromTop: 0,
  });
});

test('geometry matches when the content lies within half a point of the window\'s frame', async (t) => {
  const cases = [
    ['FillsTheWindow', rect(0, 0, 500, 300), true],
    ['WidthShortBy0.49', rect(0, 0, 499.51, 300), true],
    ['WidthShortBy0.5', rect(0, 0, 499.5, 300), false],
    ['HeightOverBy0.49', rect(0, 0, 500, 300.49), true],
    ['HeightOverBy0.5', rect(0, 0, 500, 300.5), false],
    ['OriginOffBy0.49', rect(0.49, -0.49, 500, 300), true],
    ['OriginOffBy0.5', rect(0, 0.5, 500, 300), false],
  ];
  for (const [name, contentFrame, matches] of cases) {
    await t.test(name, () => {
      const { handle, windowNumber } = fixture.createWindow({
        width: 500, height: 300, styleMask: STANDARD | FULL_SIZE_CONTENT_VIEW,
      });
      fixture.setContentFrame(windowNumber, contentFrame);
      const inspected = glass.inspect(handle);
      assert.deepEqual(inspected.contentFrame, contentFrame);
      assert.equal(inspected.geometryMatchesExpected, matches);
      fixture.closeWindow(windowNumber);
    });
  }
  await t.test('ContentBelowTheTitlebar', () => {
    const { handle } = fixture.createWindow({ width: 500, height: 300 });
    const inspected = glass.inspect(handle);
    assert.deepEqual(inspected.contentFrame, rect(0, 0, 500, 272));
    assert.equal(inspected.geometryMatchesExpected, false);
    assert.equal(glass.attach(handle, 'regular').geometryMatchesExpected, true, 'the glass fills the window');
    glass.detach(handle);
  });
});

test('accessibility fallbacks take the glass away, in their order of precedence', async (t) => {
  const cases = [
    ['ReducedTransparency', { reduceTransparency: true }, 'reduced-transparency'],
    ['IncreasedContrast', { increaseContrast: true }, 'high-contrast'],
    ['ReducedTransparencyWinsOverContrast', { reduceTransparency: true, increaseContrast: true }, 'reduced-transparency'],
    ['OldSystemWinsOverBoth', { reduceTransparency: true, increaseContrast: true, systemVersion: '25.6' }, 'macos-26-required'],
  ];
  for (const [name, machine, reason] of cases) {
    await t.test(name, () => {
      const before = trackedWindowCount();
      const { handle, windowNumber } = fixture.createWindow();
      const untouched = fixture.windowState(windowNumber);
      // An old system cannot restore glass it never had: only the settings apply to an attached window.
      const attachFirst = machine.systemVersion === undefined;
      if (attachFirst) assert.equal(glass.attach(handle, 'regular').attached, true);
      const result = withMachine(machine, () => glass.attach(handle, 'regular'));
      assert.equal(result.reason, reason);
      assert.equal(result.attached, false);
      assert.equal(result.trackedWindowCount, before);
      assert.equal(result.reducedTransparency, machine.reduceTransparency === true);
      assert.equal(result.highContrast, machine.increaseContrast === true);
      const state = fixture.windowState(windowNumber);
      assert.equal(state.contentViewIsHostView, true);
      assert.equal(state.styleMask, untouched.styleMask);
      assert.equal(state.titlebarAppearsTransparent, untouched.titlebarAppearsTransparent);
    });
  }
});

test('on macOS 25 attach leaves the window as it is', () => {
  const { handle, windowNumber } = fixture.createWindow();
  const untouched = fixture.windowState(windowNumber);
  const result = withMachine({ systemVersion: '25.6.1' }, () => glass.attach(handle, 'regular'));
  assert.equal(result.reason, 'macos-26-required');
  assert.equal(result.supported, false);
  assert.equal(result.attached, false);
  assert.deepEqual(fixture.windowState(windowNumber), untouched);
});

test('the host\'s first responder keeps the focus through attach and detach', () => {
  const { handle, windowNumber, webContentsHandle } = fixture.createWindow();
  assert.equal(fixture.windowState(windowNumber).firstResponder, address(webContentsHandle));
  glass.attach(handle, 'regular');
  assert.equal(fixture.windowState(windowNumber).firstResponderIsWebContents, true);
  glass.detach(handle);
  assert.equal(fixture.windowState(windowNumber).firstResponderIsWebContents, true);
});

test('closing an attached window restores it and forgets its record', () => {
  const before = trackedWindowCount();
  const { handle, windowNumber } = fixture.createWindow();
  glass.attach(handle, 'regular');
  assert.equal(trackedWindowCount(), before + 1);
  fixture.closeWindow(windowNumber);
  const state = fixture.windowState(windowNumber);
  assert.equal(state.visible, false);
  assert.equal(state.contentViewIsHostView, true);
  assert.equal(state.styleMask, STANDARD);
  assert.equal(state.willCloseObservers, 0);
  assert.equal(trackedWindowCount(), before);
});
