'use strict';
// What the node tests share: the add-on's twin and deliverable, and a temporary
// simulated Mac whose keychain (security.json) and query log (security.log) a test
// writes and reads back.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// The add-on built into the directory that `variable` names.
function loadAddon(variable) {
  const directory = process.env[variable];
  if (!directory) throw new Error(`${variable} is not set; run the tests through ctest`);
  return require(path.join(directory, 'tarnel-keychain.node'));
}

const loadTwin = () => loadAddon('TARNEL_SIMULATOR_ADDON_DIR');
const loadDeliverable = () => loadAddon('TARNEL_ADDON_DIR');

// The names of both builds' items.
const production = {
  legacyService: '@ovrelle/desktop Safe Storage',
  legacyAccounts: ['@ovrelle/desktop', '@ovrelle/desktop Key'],
  destinationService: '@tarnel/desktop Safe Storage',
  destinationAccount: '@tarnel/desktop Key',
  noncanonicalAccount: '@tarnel/desktop',
};

const development = {
  legacyService: 'Ovrelle Dev Safe Storage',
  legacyAccounts: ['Ovrelle Dev', 'Ovrelle Dev Key'],
  destinationService: '@tarnel/desktop-dev Safe Storage',
  destinationAccount: '@tarnel/desktop-dev Key',
  noncanonicalAccount: '@tarnel/desktop-dev',
};

// A simulated Mac for the duration of `body`: SIMULATED_MACOS_ROOT of this process
// points at it (the twin looks the variable up at every call), and both are gone
// afterwards, also when the body failed.
function withMachine(keychain, body) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnel-keychain-'));
  const previous = process.env.SIMULATED_MACOS_ROOT;
  const machine = {
    root,
    writeKeychain(state) {
      fs.writeFileSync(path.join(root, 'security.json'), typeof state === 'string' ? state : JSON.stringify(state));
    },
    keychain() {
      return JSON.parse(fs.readFileSync(path.join(root, 'security.json'), 'utf8'));
    },
    logText() {
      const file = path.join(root, 'security.log');
      return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
    },
    log() {
      return machine.logText().split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
  };
  if (keychain !== undefined) machine.writeKeychain(keychain);
  process.env.SIMULATED_MACOS_ROOT = root;
  try {
    return body(machine);
  } finally {
    if (previous === undefined) delete process.env.SIMULATED_MACOS_ROOT;
    else process.env.SIMULATED_MACOS_ROOT = previous;
    fs.rmSync(root, { recursive: true, force: true });
  }
}

module.exports = { loadTwin, loadDeliverable, production, development, withMachine };
