// Every call checks its arguments in one order, each failure with its own text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Worker } from 'node:worker_threads';
import { glass, fixture, handleOf, twinPath } from './support.mjs';

const window = fixture.createWindow();
const { handle, webContentsHandle } = window;
const unknownHandle = handleOf(0x10);
const released = fixture.createWindow();
fixture.releaseWindow(released.windowNumber);

const UNEXPECTED = [TypeError, 'Unexpected Liquid Glass arguments.'];
const NOT_BUFFER = [TypeError, 'Window handle must be a Buffer.'];
const NOT_ONE_POINTER = [TypeError, 'Window handle must contain exactly one native pointer.'];
const NULL_HANDLE = [TypeError, 'Window handle must not be null.'];
const BAD_STYLE = [TypeError, 'Style must be regular or clear.'];
const NO_WINDOW = [TypeError, 'Window handle does not identify a live app content view.'];

const cases = [
  ['AttachWithOneArgument', () => glass.attach(handle), UNEXPECTED],
  ['AttachWithThreeArguments', () => glass.attach(handle, 'regular', 'regular'), UNEXPECTED],
  ['InspectWithAHandleAndAStyle', () => glass.inspect(handle, 'regular'), UNEXPECTED],
  ['DetachWithoutArguments', () => glass.detach(), UNEXPECTED],
  ['CountBeforeTheHandle', () => glass.inspect('handle', 'regular'), UNEXPECTED],
  ['HandleAString', () => glass.inspect('handle'), NOT_BUFFER],
  ['HandleANumber', () => glass.detach(8), NOT_BUFFER],
  ['HandleBeforeTheStyle', () => glass.attach({}, 'clear'), NOT_BUFFER],
  ['HandleOfFourBytes', () => glass.inspect(Buffer.alloc(4, 1)), NOT_ONE_POINTER],
  ['HandleOfSixteenBytes', () => glass.detach(Buffer.alloc(16, 1)), NOT_ONE_POINTER],
  ['LengthBeforeTheStyle', () => glass.attach(Buffer.alloc(4, 1), 'clear'), NOT_ONE_POINTER],
  ['HandleOfZeros', () => glass.inspect(Buffer.alloc(8)), NULL_HANDLE],
  ['NullBeforeTheStyle', () => glass.attach(Buffer.alloc(8), 'clear'), NULL_HANDLE],
  ['StyleClear', () => glass.attach(handle, 'clear'), BAD_STYLE],
  ['StyleCapitalised', () => glass.attach(handle, 'Regular'), BAD_STYLE],
  ['StyleWithATrailingByte', () => glass.attach(handle, 'regularX'), BAD_STYLE],
  ['StyleWithATrailingNul', () => glass.attach(handle, 'regular\0'), BAD_STYLE],
  ['StyleTooShort', () => glass.attach(handle, 'regula'), BAD_STYLE],
  ['StyleEmpty', () => glass.attach(handle, ''), BAD_STYLE],
  ['StyleNotAString', () => glass.attach(handle, 7), BAD_STYLE],
  ['StyleBeforeTheLookup', () => glass.attach(unknownHandle, 'clear'), BAD_STYLE],
  ['HandleOfNoView', () => glass.inspect(unknownHandle), NO_WINDOW],
  ['HandleOfAViewInsideTheContent', () => glass.attach(webContentsHandle, 'regular'), NO_WINDOW],
  ['HandleOfAFreedWindow', () => glass.detach(released.handle), NO_WINDOW],
];

test('argument errors, in the order they are checked', async (t) => {
  for (const [name, call, [kind, message]] of cases) {
    await t.test(name, () => {
      assert.throws(call, (error) => error.constructor === kind && error.message === message);
    });
  }
  assert.equal(glass.inspect(handle).trackedWindowCount, 0, 'no failed call left a record');
});

test('loading the add-on on a Worker thread is refused', async () => {
  const worker = new Worker(
    `const { parentPort, workerData } = require('node:worker_threads');
     try { require(workerData); parentPort.postMessage('loaded'); }
     catch (error) { parentPort.postMessage(error.constructor.name + ': ' + error.message); }`,
    { eval: true, workerData: twinPath },
  );
  const [answer] = await new Promise((resolve, reject) => {
    worker.once('message', (message) => resolve([message]));
    worker.once('error', reject);
  });
  await worker.terminate();
  assert.equal(answer, 'Error: Load the Liquid Glass prototype in the app main process only.');
});

test('a registration that fails after defining exports keeps their state alive', () => {
  // "inspect" cannot be redefined, so registration fails after "attach" was defined.
  const module = { exports: {} };
  Object.defineProperty(module.exports, 'inspect', { value: null, writable: false, configurable: false });
  assert.throws(() => process.dlopen(module, twinPath), {
    name: 'Error',
    message: 'Could not initialize the Liquid Glass prototype.',
  });
  assert.equal(typeof module.exports.attach, 'function');
  const other = fixture.createWindow();
  const result = module.exports.attach(other.handle, 'regular');
  assert.equal(result.attached, true);
  assert.equal(result.trackedWindowCount, 1);
  assert.equal(glass.inspect(handle).trackedWindowCount, 0, 'the loaded module keeps its own records');
  // Its record is alive too: closing the window restores it.
  fixture.closeWindow(other.windowNumber);
  assert.equal(fixture.windowState(other.windowNumber).contentViewIsHostView, true);
});
