'use strict';
// The deliverable add-on: its keychain is the built-in default machine's, which is
// empty, whatever the environment names.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadDeliverable, production, withMachine } = require('./simulatedKeychain.js');

test('the deliverable loads in node and finds an empty keychain', () => {
  const keychain = loadDeliverable();
  const legacy = {
    reference: 'legacy', service: production.legacyService, account: production.legacyAccounts[0],
    label: production.legacyService, secret: 'never read',
  };
  withMachine({ items: [legacy] }, (machine) => {
    assert.deepEqual(keychain.migrate(), { status: 'ready' });
    assert.deepEqual(keychain.migrateDevelopment(), { status: 'ready' });
    assert.deepEqual(machine.keychain().items, [legacy]);
    assert.equal(machine.logText(), '', 'the deliverable reads no file of a simulated Mac');
  });
});
