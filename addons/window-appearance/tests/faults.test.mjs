// AppKit exceptions during attach and during restoration, and a record left behind
// by a window freed without closing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { glass, fixture, trackedWindowCount, STANDARD } from './support.mjs';

const NAMED = 'NSInternalInconsistencyException';

// A kept record still restores the window whole: detach puts the host's view, style
// and titlebar back, stops watching for close, and forgets the window.
function detachRestores(handle, windowNumber, trackedBefore) {
  assert.equal(glass.detach(handle).reason, 'detached');
  const restored = fixture.windowState(windowNumber);
  assert.equal(restored.contentViewIsHostView, true);
  assert.equal(restored.styleMask, STANDARD);
  assert.equal(restored.titlebarAppearsTransparent, false);
  assert.equal(restored.contentView.autoresizingMask, 0);
  assert.equal(restored.willCloseObservers, 0);
  assert.equal(trackedWindowCount(), trackedBefore);
}

test('an AppKit exception during attach rolls the window back', async (t) => {
  const operations = [
    'NSWindow setStyleMask:',
    'NSWindow setTitlebarAppearsTransparent:',
    'NSWindow setContentView:',
    'NSGlassEffectView setContentView:',
    'NSView setFrame:',
    'NSWindow makeFirstResponder:',
  ];
  const names = [
    ['Named', NAMED, `AppKit Liquid Glass operation failed: ${NAMED}`],
    ['Unnamed', null, 'AppKit Liquid Glass operation failed: unknown exception'],
  ];
  for (const operation of operations) {
    for (const [kind, name, message] of names) {
      await t.test(`${operation} ${kind}`, () => {
        const before = trackedWindowCount();
        const { handle, windowNumber } = fixture.createWindow();
        const untouched = fixture.windowState(windowNumber);
        fixture.injectException({ operation, name });
        assert.throws(() => glass.attach(handle, 'regular'), { name: 'Error', message });
        assert.equal(fixture.pendingExceptions(), 0);
        assert.deepEqual(fixture.windowState(windowNumber), untouched, 'the views, settings and focus as before');
        assert.equal(trackedWindowCount(), before);
      });
    }
  }
});

test('a rollback whose restoration raises too keeps the record, and a later detach restores the window', () => {
  const before = trackedWindowCount();
  const { handle, windowNumber } = fixture.createWindow();
  // Embedding the host's view in the glass raises, and so does emptying the glass.
  fixture.injectException({ operation: 'NSGlassEffectView setContentView:', name: NAMED, times: 2 });
  assert.throws(() => glass.attach(handle, 'regular'), { message: `AppKit Liquid Glass operation failed: ${NAMED}` });
  const halfway = fixture.windowState(windowNumber);
  assert.equal(halfway.contentView.class, 'NSGlassEffectView');
  assert.equal(halfway.glass.contentView, null);
  assert.equal(halfway.willCloseObservers, 1);

  const inspected = glass.inspect(handle);
  assert.equal(inspected.attached, false);
  assert.equal(inspected.trackedWindowCount, before + 1);

  detachRestores(handle, windowNumber, before);
});

test('a kept record is restored when its window closes', () => {
  const before = trackedWindowCount();
  const { handle, windowNumber } = fixture.createWindow();
  fixture.injectException({ operation: 'NSGlassEffectView setContentView:', name: null, times: 2 });
  assert.throws(() => glass.attach(handle, 'regular'));
  fixture.closeWindow(windowNumber);
  assert.equal(fixture.windowState(windowNumber).contentViewIsHostView, true);
  assert.equal(trackedWindowCount(), before);
});

test('an AppKit exception during detach is reported and keeps the record, so a later detach restores the window', async (t) => {
  // The operations of restoration, from the first to the last.
  const operations = [
    'NSGlassEffectView setContentView:',
    'NSWindow setContentView:',
    'NSView setFrame:',
    'NSWindow makeFirstResponder:',
  ];
  for (const operation of operations) {
    await t.test(operation, () => {
      const before = trackedWindowCount();
      const { handle, windowNumber } = fixture.createWindow();
      glass.attach(handle, 'regular');
      fixture.injectException({ operation, name: NAMED });
      assert.throws(() => glass.detach(handle), { name: 'Error', message: `AppKit Liquid Glass operation failed: ${NAMED}` });
      assert.equal(trackedWindowCount(), before + 1, 'the record stays');
      assert.equal(fixture.windowState(windowNumber).willCloseObservers, 1);

      detachRestores(handle, windowNumber, before);
    });
  }
});

test('an AppKit exception while restoring at close is caught and the record released', () => {
  const before = trackedWindowCount();
  const { handle, windowNumber } = fixture.createWindow();
  glass.attach(handle, 'regular');
  fixture.injectException({ operation: 'NSWindow setContentView:', name: NAMED });
  assert.doesNotThrow(() => fixture.closeWindow(windowNumber));
  assert.equal(fixture.pendingExceptions(), 0);
  assert.equal(fixture.windowState(windowNumber).willCloseObservers, 0);
  assert.equal(trackedWindowCount(), before);
});

test('a record left by a window freed without closing does not block the window reusing its address', () => {
  const before = trackedWindowCount();
  const freed = fixture.createWindow();
  glass.attach(freed.handle, 'regular');
  const freedAddress = fixture.windowState(freed.windowNumber).address;
  fixture.releaseWindow(freed.windowNumber);

  const reusing = fixture.createWindow();
  assert.equal(fixture.windowState(reusing.windowNumber).address, freedAddress, 'the memory is reused');
  const result = glass.attach(reusing.handle, 'regular');
  assert.equal(result.attached, true);
  assert.equal(result.trackedWindowCount, before + 1, 'the stale record is gone');
  assert.equal(glass.detach(reusing.handle).trackedWindowCount, before);
  assert.equal(fixture.windowState(reusing.windowNumber).contentViewIsHostView, true);
});
