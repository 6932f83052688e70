// A host process for the teardown tests: it attaches the glass to windows and then
// simply ends, so that the JavaScript environment's teardown runs the add-on's
// clean-up hook. The host fixture, loaded first, writes the windows' state to the
// report file after the add-on has cleaned up.
//   node teardown-host.mjs <report file> <scenario>
import { fixture, glass } from './support.mjs';

const [reportPath, scenario] = process.argv.slice(2);
fixture.reportAtExit(reportPath);

const windows = [
  fixture.createWindow({ width: 800, height: 600 }),
  fixture.createWindow({ width: 640, height: 480, titlebarAppearsTransparent: true }),
  fixture.createWindow({ width: 500, height: 400 }),
];
for (const { handle } of windows) glass.attach(handle, 'regular');
fixture.resizeWindow(windows[0].windowNumber, 900, 650);

if (scenario === 'restoration-raises') {
  // One restoration raises at teardown.
  fixture.injectException({ operation: 'NSGlassEffectView setContentView:', name: 'NSInternalInconsistencyException' });
}
