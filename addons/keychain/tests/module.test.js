'use strict';
// The twin add-on as the host loads and calls it.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadTwin, production, withMachine } = require('./simulatedKeychain.js');

const keychain = loadTwin();

test('the module exports migrate and migrateDevelopment', () => {
  assert.deepEqual(Object.keys(keychain).sort(), ['migrate', 'migrateDevelopment']);
  assert.equal(typeof keychain.migrate, 'function');
  assert.equal(keychain.migrate.name, 'migrate');
  assert.equal(keychain.migrateDevelopment.name, 'migrateDevelopment');
});

test('any argument is a TypeError, and the keychain is not touched', async (t) => {
  const calls = [
    ['migrate(1)', () => keychain.migrate(1)],
    ['migrateDevelopment(undefined)', () => keychain.migrateDevelopment(undefined)],
    ['migrate(undefined, undefined)', () => keychain.migrate(undefined, undefined)],
  ];
  for (const [name, call] of calls) {
    await t.test(name, () => withMachine({ items: [] }, (machine) => {
      assert.throws(call, { name: 'TypeError', message: 'Keychain migration accepts no arguments.' });
      assert.equal(machine.logText(), '');
    }));
  }
});

test('without arguments, on a keychain holding none of the items: ready, no reason', () => {
  withMachine({ items: [{ reference: 'r', service: 'Other', account: 'Other' }] }, () => {
    const result = keychain.migrate();
    assert.deepEqual(result, { status: 'ready' });
    assert.ok(!('reason' in result));
  });
});

test('a keychain that cannot be read is an internal error in the result, never a throw', () => {
  withMachine('{"items":[{"service":"' + production.legacyService + '"}]}', () => {
    assert.deepEqual(keychain.migrate(), { status: 'indeterminate', reason: 'internal-error' });
  });
});
