// The deliverable add-on, loaded the way the host loads it, sees the built-in default
// machine: an application without windows, whatever the twin's host fixture made.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { fixture, deliverablePath } from './support.mjs';

const require = createRequire(import.meta.url);
const deliverable = require(deliverablePath);

test('the deliverable exports the three calls', () => {
  assert.deepEqual(Object.getOwnPropertyNames(deliverable).sort(), ['attach', 'detach', 'inspect']);
});

test('the deliverable answers a handle with its error: no window of its application has that view', async (t) => {
  const { handle } = fixture.createWindow();
  const cases = [
    ['AHostFixtureWindow', () => deliverable.inspect(handle)],
    ['AnyPointer', () => deliverable.attach(Buffer.from([1, 2, 3, 4, 5, 6, 7, 8]), 'regular')],
  ];
  for (const [name, call] of cases) {
    await t.test(name, () => {
      assert.throws(call, (error) =>
        error instanceof TypeError && error.message === 'Window handle does not identify a live app content view.');
    });
  }
  await t.test('BadHandle', () => {
    assert.throws(() => deliverable.detach(Buffer.alloc(3)), {
      name: 'TypeError',
      message: 'Window handle must contain exactly one native pointer.',
    });
  });
});
