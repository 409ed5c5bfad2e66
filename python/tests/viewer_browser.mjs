// Drives the viewer's page in headless Chromium with playwright-core, as a person would: watches the
// image refine, clicks an object and the background, drags, shift-drags and turns the wheel.
// Prints what it saw as one JSON line; exits non-zero naming the first check that failed.
//
//   VIEWER_URL=http://127.0.0.1:PORT/ PLAYWRIGHT_CORE=.../node_modules/playwright-core \
//   CHROMIUM=/usr/bin/chromium node viewer_browser.mjs
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(path.join(process.env.PLAYWRIGHT_CORE, 'package.json'));
const { chromium } = require(process.env.PLAYWRIGHT_CORE);

const WAIT = { timeout: 15000 };
const seen = {};

const dataset = (page, selector, key) =>
  page.$eval(selector, (element, name) => element.dataset[name], key);

// Waits until data-KEY of the element differs from `before`, and returns it.
async function changed(page, selector, key, before) {
  await page.waitForFunction(([s, k, b]) => {
    const value = document.querySelector(s).dataset[k];
    return value !== undefined && value !== b;
  }, [selector, key, before], WAIT);
  return dataset(page, selector, key);
}

// Waits until the number in data-KEY of the element exceeds `before`, and returns the number seen
// then: the answer to an earlier command may write the old value again right after.
async function grew(page, selector, key, before) {
  const handle = await page.waitForFunction(([s, k, b]) => {
    const value = Number(document.querySelector(s).dataset[k]);
    return value > b ? value : false;
  }, [selector, key, before], WAIT);
  return handle.jsonValue();
}

async function pickAt(page, x, y) {
  await page.$eval('#pick', (element) => { delete element.dataset.geometry; });
  await page.mouse.click(x, y);
  await changed(page, '#pick', 'geometry', undefined);
  return { geometry: await dataset(page, '#pick', 'geometry'), text: await page.textContent('#pick') };
}

async function drag(page, from, by, shift) {
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + by, from.y, { steps: 6 });
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
}

// Chromium's sandbox cannot run as root: only then does it go (playwright passes --no-sandbox).
const chromiumSandbox = process.getuid() !== 0;
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM, headless: true, chromiumSandbox });
try {
  const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
  await page.goto(process.env.VIEWER_URL);

  // The image appears and refines.
  await page.waitForSelector('#frame[data-frame]', WAIT);
  seen.size = await page.$eval('#frame', (image) => [image.naturalWidth, image.naturalHeight]);
  const first = Number(await changed(page, '#status', 'samples', undefined));
  const later = Number(await changed(page, '#status', 'samples', String(first)));
  seen.samples = [first, later];
  assert.ok(later > first, `the sample count grows (${first}, then ${later})`);
  seen.status = await page.textContent('#status');
  assert.match(seen.status, /spp\/s/, 'the status line shows samples per second');

  // Clicks: the object in the middle, the background in a corner.
  const box = await page.$eval('#frame', (image) => {
    const r = image.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  });
  const centre = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  seen.object = await pickAt(page, centre.x, centre.y);
  assert.match(seen.object.geometry, /^\d+$/, 'a click on the object reports a geometry id');
  seen.background = await pickAt(page, box.x + 2, box.y + 2);
  assert.equal(seen.background.geometry, 'none', 'a click on the background reports no geometry');

  // A drag orbits the eye and a new image follows.
  const eye = await dataset(page, '#camera', 'eye');
  const frameBefore = await dataset(page, '#frame', 'frame');
  await drag(page, centre, 60, false);
  seen.eye = [eye, await changed(page, '#camera', 'eye', eye)];
  await changed(page, '#frame', 'frame', frameBefore);

  // The wheel widens the field of view.
  const fov = await dataset(page, '#camera', 'fov');
  await page.mouse.move(centre.x, centre.y);
  await page.mouse.wheel(0, 200);
  seen.fov = [Number(fov), await grew(page, '#camera', 'fov', Number(fov))];
  assert.ok(seen.fov[1] > seen.fov[0], `scrolling down widens the field of view (${seen.fov})`);

  // A shift-drag turns the target about the eye.
  const target = await dataset(page, '#camera', 'target');
  await drag(page, centre, -40, true);
  seen.target = [target, await changed(page, '#camera', 'target', target)];

  assert.deepEqual(problems, [], 'the page logs no errors');
  console.log(JSON.stringify(seen));
} catch (error) {
  console.error(`viewer_browser: ${error.message}\nseen so far: ${JSON.stringify(seen)}`);
  process.exitCode = 1;
} finally {
  await browser.close();
}
