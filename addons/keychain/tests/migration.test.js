'use strict';
// The twin add-on migrating the safe-storage item on a simulated Mac: every decision,
// every refusal the keychain can give, and the proof read back from the keychain file.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadTwin, production, development, withMachine } = require('./simulatedKeychain.js');

const keychain = loadTwin();

const item = (reference, service, account, label) => ({
  reference, service, account, label, secret: `secret of ${reference}`,
});
const legacy = (p, label, account = p.legacyAccounts[0], reference = 'legacy') =>
  item(reference, p.legacyService, account, label);
const destination = (p, account, label, reference = 'destination') =>
  item(reference, p.destinationService, account, label);
const moved = (p, reference) => item(reference, p.destinationService, p.destinationAccount, p.destinationService);

const indeterminate = (reason) => ({ status: 'indeterminate', reason });
const ready = { status: 'ready' };
const migrated = { status: 'migrated' };

// Each build's situations after the first reading, and their outcomes; `after` is an
// item the keychain holds afterwards (by default, exactly what it held before).
const rows = (p) => [
  {
    name: 'two destination items, even with a legacy item',
    items: [legacy(p, p.legacyService), destination(p, p.destinationAccount, p.destinationService, 'd1'),
      destination(p, p.noncanonicalAccount, p.destinationService, 'd2')],
    result: indeterminate('ambiguous-destination'),
  },
  { name: 'an empty keychain', items: [], result: ready },
  {
    name: 'one canonical destination item',
    items: [destination(p, p.destinationAccount, p.destinationService)],
    result: ready,
  },
  {
    name: 'a destination item under the non-canonical account is repaired',
    items: [destination(p, p.noncanonicalAccount, p.destinationService)],
    result: migrated,
    after: moved(p, 'destination'),
  },
  {
    name: 'a destination item under the canonical account with another label',
    items: [destination(p, p.destinationAccount, p.legacyService)],
    result: indeterminate('noncanonical-destination'),
  },
  {
    name: 'legacy items under both legacy accounts',
    items: [legacy(p, p.legacyService, p.legacyAccounts[0], 'l1'), legacy(p, p.legacyService, p.legacyAccounts[1], 'l2')],
    result: indeterminate('ambiguous-legacy'),
  },
  {
    name: 'a legacy item and a destination item',
    items: [legacy(p, p.legacyService), destination(p, p.destinationAccount, p.destinationService)],
    result: indeterminate('destination-conflict'),
  },
  { name: 'a legacy item without a label', items: [legacy(p, null)], result: indeterminate('missing-source-label') },
  { name: 'a legacy item with a custom label', items: [legacy(p, 'My Keys')], result: indeterminate('custom-label') },
  { name: 'a legacy item labelled ""', items: [legacy(p, '')], result: migrated, after: moved(p, 'legacy') },
  {
    name: 'a legacy item labelled with its service, under the second account',
    items: [legacy(p, p.legacyService, p.legacyAccounts[1])],
    result: migrated,
    after: moved(p, 'legacy'),
  },
];

for (const [call, profile] of [['migrate', production], ['migrateDevelopment', development]]) {
  test(`${call}: the first matching situation decides`, async (t) => {
    for (const row of rows(profile)) {
      await t.test(row.name, () => withMachine({ items: row.items }, (machine) => {
        const before = machine.keychain();
        assert.deepEqual(keychain[call](), row.result);
        if (row.after) assert.deepEqual(machine.keychain().items.find((i) => i.reference === row.after.reference), row.after);
        else assert.deepEqual(machine.keychain(), before);
      }));
    }
  });
}

test('the development build accepts its third legacy label and leaves the production item alone', () => {
  const productionItem = legacy(production, production.legacyService, production.legacyAccounts[0], 'production');
  withMachine({ items: [productionItem, legacy(development, 'Tarnel Dev Safe Storage')] }, (machine) => {
    assert.deepEqual(keychain.migrateDevelopment(), migrated);
    assert.deepEqual(machine.keychain().items, [productionItem, moved(development, 'legacy')]);
  });
});

const p = production;

// Security's statuses and the reasons the host sees for them.
const statuses = [
  { status: -25308, reason: 'access-denied' },
  { status: -25293, reason: 'access-denied' },
  { status: -25300, reason: 'item-changed' },
  { status: -25299, reason: 'destination-conflict' },
  { status: -128, reason: 'cancelled' },
  { status: -34018, reason: 'keychain-error' },
];

test('a refused move with the item proven unchanged is "legacy" with the reason', async (t) => {
  for (const { status, reason } of statuses) {
    await t.test(`status ${status}`, () => {
      const items = [legacy(p, p.legacyService)];
      withMachine({ items, faults: [{ call: 'SecItemUpdate', status }] }, (machine) => {
        assert.deepEqual(keychain.migrate(), { status: 'legacy', reason });
        assert.deepEqual(machine.keychain().items, items);
        assert.equal(machine.log().filter((entry) => entry.call === 'SecItemCopyMatching').length, 8,
          'the keychain is read again after the refusal');
      });
    });
  }
});

test('a refused repair is indeterminate with the reason, without reading again', async (t) => {
  for (const { status, reason } of statuses) {
    await t.test(`status ${status}`, () => {
      const items = [destination(p, p.noncanonicalAccount, p.destinationService)];
      withMachine({ items, faults: [{ call: 'SecItemUpdate', status }] }, (machine) => {
        assert.deepEqual(keychain.migrate(), indeterminate(reason));
        assert.deepEqual(machine.keychain().items, items);
        assert.equal(machine.log().filter((entry) => entry.call === 'SecItemCopyMatching').length, 4);
      });
    });
  }
});

test('a failed read ends the migration with its reason, before any update', async (t) => {
  for (const { status, reason } of statuses.filter((entry) => entry.status !== -25300)) {
    await t.test(`status ${status}`, () => {
      const faults = [{ call: 'SecItemCopyMatching', service: p.destinationService, account: p.noncanonicalAccount, status }];
      withMachine({ items: [legacy(p, '')], faults }, (machine) => {
        assert.deepEqual(keychain.migrate(), indeterminate(reason));
        assert.ok(machine.log().every((entry) => entry.call === 'SecItemCopyMatching'));
      });
    });
  }
});

// The user and other processes, as the keychain meets them.
const situations = [
  {
    name: 'the user cancels the prompt to change the item: verified as legacy',
    keychain: { items: [{ ...legacy(p, p.legacyService), approval: { change: 'cancel' } }] },
    result: { status: 'legacy', reason: 'cancelled' },
    unchanged: true,
  },
  {
    name: 'the user denies the change',
    keychain: { items: [{ ...legacy(p, p.legacyService), approval: { change: 'deny' } }] },
    result: { status: 'legacy', reason: 'access-denied' },
    unchanged: true,
  },
  {
    name: 'the user allows the change',
    keychain: { items: [{ ...legacy(p, p.legacyService), approval: { change: 'allow' } }] },
    result: migrated,
  },
  {
    name: 'a locked keychain is not unlocked by reading',
    keychain: { locked: true, unlock: 'unlock', items: [legacy(p, p.legacyService)] },
    result: indeterminate('access-denied'),
    unchanged: true,
  },
  {
    name: 'an item that needs approval to be read is not read',
    keychain: { items: [{ ...legacy(p, p.legacyService), approval: { read: 'allow' } }] },
    result: indeterminate('access-denied'),
    unchanged: true,
  },
  {
    name: 'the item vanishes before the update',
    keychain: { items: [legacy(p, p.legacyService)], faults: [{ call: 'SecItemUpdate', removeItem: 'legacy' }] },
    result: indeterminate('verification-failed'),
  },
  {
    // The item has its new names, but nothing proves it: never the refusal's "access-denied".
    name: 'reading again fails after the move was accepted',
    keychain: {
      items: [legacy(p, p.legacyService)],
      faults: [{ call: 'SecItemCopyMatching', service: p.destinationService, account: p.destinationAccount, after: 1, status: -25308 }],
    },
    result: indeterminate('verification-failed'),
    after: moved(p, 'legacy'),
  },
  {
    name: 'reading again fails after the repair was accepted',
    keychain: {
      items: [destination(p, p.noncanonicalAccount, p.destinationService)],
      faults: [{ call: 'SecItemCopyMatching', service: p.destinationService, account: p.destinationAccount, after: 1, status: -25308 }],
    },
    result: indeterminate('verification-failed'),
    after: moved(p, 'destination'),
  },
];

test('the keychain\'s answers decide what the host is told', async (t) => {
  for (const situation of situations) {
    await t.test(situation.name, () => withMachine(situation.keychain, (machine) => {
      const before = machine.keychain();
      assert.deepEqual(keychain.migrate(), situation.result);
      if (situation.unchanged) assert.deepEqual(machine.keychain().items, before.items);
      if (situation.after) assert.deepEqual(machine.keychain().items, [situation.after]);
    }));
  }
});

test('a malformed read is invalid metadata and nothing is updated', async (t) => {
  const kinds = ['no-result', 'not-array', 'empty-array', 'element-not-dictionary', 'other-service',
    'service-not-string', 'other-account', 'account-missing', 'label-not-string', 'reference-missing',
    'reference-not-item'];
  for (const result of kinds) {
    await t.test(result, () => {
      const items = [legacy(p, p.legacyService)];
      const faults = [{ call: 'SecItemCopyMatching', service: p.legacyService, account: p.legacyAccounts[0], result }];
      withMachine({ items, faults }, (machine) => {
        assert.deepEqual(keychain.migrate(), indeterminate('invalid-metadata'));
        assert.deepEqual(machine.keychain().items, items);
        assert.ok(machine.log().every((entry) => entry.call === 'SecItemCopyMatching'));
      });
    });
  }
});

test('a migration renames the same item in place and never asks for its secret', () => {
  const secret = 'c2FmZS1zdG9yYWdlLWtleQ==';
  const other = item('other-app', 'Other App Safe Storage', 'Other App', 'Other App Safe Storage');
  const before = { ...legacy(p, p.legacyService, p.legacyAccounts[1], 'safe-storage'), secret };
  withMachine({ items: [other, before] }, (machine) => {
    const result = keychain.migrate();

    assert.deepEqual(result, { status: 'migrated' });
    assert.deepEqual(Object.keys(result), ['status']);
    const stored = machine.keychain().items;
    assert.deepEqual(stored, [other, {
      reference: 'safe-storage',
      service: p.destinationService,
      account: p.destinationAccount,
      label: p.destinationService,
      secret,
    }]);

    const log = machine.log();
    assert.ok(!machine.logText().includes(secret), 'the log never holds the secret');
    for (const entry of log) {
      assert.ok(!('returnData' in entry.query), `a query asked for the secret: ${JSON.stringify(entry)}`);
    }
    const reads = log.filter((entry) => entry.call === 'SecItemCopyMatching');
    assert.equal(reads.length, 8, 'four reads to decide, four to prove');
    for (const read of reads) {
      assert.equal(read.query.useAuthenticationUI, 'fail', 'a read never prompts');
      assert.equal(read.query.matchLimit, 'all');
    }
    const updates = log.filter((entry) => entry.call === 'SecItemUpdate');
    assert.deepEqual(updates, [{
      call: 'SecItemUpdate',
      query: {
        class: 'genericPassword',
        service: p.legacyService,
        account: p.legacyAccounts[1],
        matchItemList: [{ item: 'safe-storage' }],
        label: p.legacyService,
      },
      attributes: { service: p.destinationService, account: p.destinationAccount, label: p.destinationService },
      status: 0,
    }]);
    assert.equal(log.indexOf(updates[0]), 4, 'the update comes between the two readings');

    assert.deepEqual(keychain.migrate(), ready, 'a second start finds the canonical item');
  });
});
