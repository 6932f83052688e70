// Detaching puts the window back as it was: its views, their frames, the two window
// settings attaching owns, and nothing when the host changed the views meanwhile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  glass, fixture, trackedWindowCount, withMachine, STANDARD, FULL_SIZE_CONTENT_VIEW,
} from './support.mjs';

const rect = (x, y, width, height) => ({ x, y, width, height });

test('a window resized by 100 x 50 while attached gets its content back grown by 100 x 50', () => {
  const { handle, windowNumber } = fixture.createWindow({ width: 800, height: 600 });
  const before = fixture.windowState(windowNumber);
  assert.deepEqual(before.contentView.frame, rect(0, 0, 800, 572));

  glass.attach(handle, 'regular');
  fixture.resizeWindow(windowNumber, 900, 650);
  const resized = fixture.windowState(windowNumber);
  assert.deepEqual(resized.glass.contentView.frame, rect(0, 0, 900, 650), 'the host view follows the glass');

  const result = glass.detach(handle);
  const after = fixture.windowState(windowNumber);
  assert.equal(after.contentViewIsHostView, true);
  assert.deepEqual(after.contentView.frame, rect(0, 0, 900, 622));
  assert.equal(after.contentView.autoresizingMask, before.contentView.autoresizingMask);
  assert.equal(after.styleMask, STANDARD);
  assert.equal(result.geometryMatchesExpected, false, 'the content lies below the titlebar again');
});

test('style bits and titlebar flags: attaching sets both, detaching undoes only what it set', async (t) => {
  const cases = [
    ['Neither', STANDARD, false],
    ['FullSizeContentAlready', STANDARD | FULL_SIZE_CONTENT_VIEW, false],
    ['TransparentTitlebarAlready', STANDARD, true],
    ['BothAlready', STANDARD | FULL_SIZE_CONTENT_VIEW, true],
  ];
  for (const [name, styleMask, titlebarAppearsTransparent] of cases) {
    await t.test(name, () => {
      const { handle, windowNumber } = fixture.createWindow({ styleMask, titlebarAppearsTransparent });
      const attached = glass.attach(handle, 'regular');
      assert.equal(attached.windowStyleMask, styleMask | FULL_SIZE_CONTENT_VIEW);
      assert.equal(attached.fullSizeContentView, true);
      assert.equal(attached.titlebarAppearsTransparent, true);
      const detached = glass.detach(handle);
      assert.equal(detached.windowStyleMask, styleMask);
      assert.equal(detached.titlebarAppearsTransparent, titlebarAppearsTransparent);
      const state = fixture.windowState(windowNumber);
      assert.equal(state.styleMask, styleMask);
      assert.equal(state.titlebarAppearsTransparent, titlebarAppearsTransparent);
    });
  }
});

test('detach and the accessibility fallbacks leave views the host changed alone and forget the window', async (t) => {
  const changes = [
    ['HostReplacedTheGlassContent', (windowNumber) => fixture.replaceGlassContent(windowNumber)],
    ['HostMovedItsViewOutOfTheGlass', (windowNumber) => fixture.moveHostViewOutOfGlass(windowNumber)],
  ];
  // Each call would take the glass away with restoration.
  const calls = [
    ['Detach', (handle) => glass.detach(handle), 'Native content hierarchy changed; restoration was not performed.'],
    ['ReducedTransparencyFallback',
      (handle) => withMachine({ reduceTransparency: true }, () => glass.attach(handle, 'regular')),
      'Could not restore content for the accessibility fallback.'],
    ['IncreasedContrastFallback',
      (handle) => withMachine({ increaseContrast: true }, () => glass.attach(handle, 'regular')),
      'Could not restore content for the accessibility fallback.'],
  ];
  for (const [changeName, change] of changes) {
    for (const [callName, call, message] of calls) {
      await t.test(`${callName}After${changeName}`, () => {
        const before = trackedWindowCount();
        const { handle, windowNumber } = fixture.createWindow();
        assert.equal(glass.attach(handle, 'regular').attached, true);
        change(windowNumber);
        const changed = fixture.windowState(windowNumber);
        // The handle still names the host's view inside the glass: the window is found.
        assert.throws(() => call(handle), { name: 'Error', message });
        assert.deepEqual(fixture.windowState(windowNumber), { ...changed, willCloseObservers: 0 });
        assert.equal(trackedWindowCount(), before);
      });
    }
  }
});

test('attach refuses to replace a glass whose views the host changed', () => {
  const before = trackedWindowCount();
  const { handle, windowNumber } = fixture.createWindow();
  glass.attach(handle, 'regular');
  const replacement = fixture.replaceContentView(windowNumber);
  const changed = fixture.windowState(windowNumber);
  assert.throws(() => glass.attach(replacement, 'regular'), {
    name: 'Error',
    message: 'Native content hierarchy changed; refusing to replace it.',
  });
  assert.deepEqual(fixture.windowState(windowNumber), changed);
  assert.equal(trackedWindowCount(), before + 1, 'the record stays');
  // Detach finds the window by its new content view and forgets it without touching it.
  assert.throws(() => glass.detach(replacement), {
    message: 'Native content hierarchy changed; restoration was not performed.',
  });
  assert.equal(trackedWindowCount(), before);
  assert.equal(fixture.windowState(windowNumber).contentView.address, changed.contentView.address);
});
