// The viewer's page: polls the status, shows each new frame, and turns drags, the wheel and clicks
// into the server's commands. At most one request of each command kind is in flight; movement
// made meanwhile is summed into the next one, so a fast drag costs no backlog.
'use strict';

const frame = document.getElementById('frame');
const statusLine = document.getElementById('status');
const cameraLine = document.getElementById('camera');
const pickLine = document.getElementById('pick');

const POLL_MILLISECONDS = 100;
const DRAG_THRESHOLD = 3;  // pixels a press may move and still be a click
const WHEEL_UNIT = 100;  // pixels of wheel movement (about one notch) per zoom step
const LINE_PIXELS = 33;  // wheels that count lines
const MAX_WHEEL_STEPS = 5;

let size = { width: 0, height: 0 };
let shownFrame = -1;

async function postJson(path, body) {
  const response = await fetch(path, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(answer.error || response.statusText);
  return answer;
}

function vector(values) {
  return values.map((value) => value.toFixed(2)).join(', ');
}

function showError(line, error) {
  line.textContent = `error: ${error.message || error}`;
  line.classList.add('error');
}

function showCamera(camera) {
  const focus = camera.aperture > 0 ? ` · focus ${camera.focus.toFixed(2)}` : '';
  cameraLine.textContent = `eye (${vector(camera.eye)}) · target (${vector(camera.target)}) · ` +
    `fov ${camera.fov.toFixed(1)}°${focus}`;
  cameraLine.dataset.eye = camera.eye.join(',');
  cameraLine.dataset.target = camera.target.join(',');
  cameraLine.dataset.fov = camera.fov;
  cameraLine.dataset.focus = camera.focus;
}

function showStatus(status) {
  if (status.error) {
    showError(statusLine, status.error);
    return;
  }
  const done = status.converged ? ' · done' : '';
  statusLine.textContent = `${status.samples} / ${status.limit} spp · ${status.spp_per_second.toFixed(1)} spp/s · ` +
    `${(status.samples_per_second / 1e6).toFixed(2)} M samples/s${done}`;
  statusLine.dataset.samples = status.samples;
  statusLine.classList.remove('error');
  showCamera(status.camera);
}

// The largest whole magnification that fits the window, so small images stay sharp.
function fit() {
  const room = Math.min((window.innerWidth - 24) / size.width, (window.innerHeight - 120) / size.height);
  frame.style.width = `${size.width * Math.max(1, Math.floor(room))}px`;
}

async function loadFrame() {
  const response = await fetch('/frame.png');
  if (!response.ok) return;
  const number = Number(response.headers.get('X-Frame'));
  const previous = frame.src;
  frame.src = URL.createObjectURL(await response.blob());
  await frame.decode().catch(() => {});
  if (previous.startsWith('blob:')) URL.revokeObjectURL(previous);
  shownFrame = number;
  frame.dataset.frame = number;
}

async function poll() {
  try {
    const status = await (await fetch('/api/status')).json();
    if (status.width !== size.width || status.height !== size.height) {
      size = { width: status.width, height: status.height };
      fit();
    }
    showStatus(status);
    if (status.frame !== shownFrame) await loadFrame();
  } catch (error) {
    showError(statusLine, 'the viewer does not answer');
  }
  setTimeout(poll, POLL_MILLISECONDS);
}

// A command kind whose amounts add up while its request is in flight.
class Accumulator {
  constructor(send) {
    this.send = send;
    this.pending = null;
    this.busy = false;
  }

  add(amount, combine) {
    this.pending = this.pending ? combine(this.pending, amount) : amount;
    this.flush();
  }

  async flush() {
    if (this.busy || !this.pending) return;
    const amount = this.pending;
    this.pending = null;
    this.busy = true;
    try {
      showCamera(await this.send(amount));
    } catch (error) {
      showError(statusLine, error);
    } finally {
      this.busy = false;
      this.flush();
    }
  }
}

const orbit = new Accumulator((move) => postJson('/api/orbit', move));
const zoom = new Accumulator((steps) => postJson('/api/zoom', { steps }));

function orbitBy(dx, dy, pivot) {
  orbit.add({ dx, dy, pivot }, (sum, move) =>
    sum.pivot === move.pivot ? { dx: sum.dx + move.dx, dy: sum.dy + move.dy, pivot: move.pivot } : move);
}

function pixelAt(event) {
  const box = frame.getBoundingClientRect();
  const clamp = (value, limit) => Math.min(Math.max(Math.floor(value), 0), limit - 1);
  return {
    x: clamp((event.clientX - box.left) * size.width / box.width, size.width),
    y: clamp((event.clientY - box.top) * size.height / box.height, size.height),
  };
}

async function pick(event) {
  try {
    const hit = await postJson('/api/pick', pixelAt(event));
    pickLine.classList.remove('error');
    pickLine.dataset.geometry = hit.geometry === null ? 'none' : hit.geometry;
    pickLine.textContent = hit.geometry === null
      ? `pixel (${hit.x}, ${hit.y}): background, no geometry`
      : `pixel (${hit.x}, ${hit.y}): geometry ${hit.geometry} (${hit.kind}, ${hit.entry}) · ` +
        `primitive ${hit.primitive} · hit (${vector(hit.position)}) at distance ${hit.distance.toFixed(3)}`;
  } catch (error) {
    showError(pickLine, error);
  }
}

let drag = null;

frame.addEventListener('contextmenu', (event) => event.preventDefault());

frame.addEventListener('pointerdown', (event) => {
  event.preventDefault();
  frame.setPointerCapture(event.pointerId);
  const pivot = event.button === 2 || event.shiftKey ? 'target' : 'eye';
  drag = { startX: event.clientX, startY: event.clientY, x: event.clientX, y: event.clientY, moved: false, pivot };
});

frame.addEventListener('pointermove', (event) => {
  if (!drag) return;
  if (!drag.moved && Math.hypot(event.clientX - drag.startX, event.clientY - drag.startY) < DRAG_THRESHOLD) return;
  drag.moved = true;
  const dx = Math.round(event.clientX - drag.x), dy = Math.round(event.clientY - drag.y);
  drag.x += dx;
  drag.y += dy;
  if (dx || dy) orbitBy(dx, dy, drag.pivot);
});

frame.addEventListener('pointerup', (event) => {
  if (drag && !drag.moved && event.button === 0) pick(event);
  drag = null;
});

frame.addEventListener('pointercancel', () => { drag = null; });

frame.addEventListener('wheel', (event) => {
  event.preventDefault();
  const pixels = event.deltaMode === WheelEvent.DOM_DELTA_PIXEL ? event.deltaY : event.deltaY * LINE_PIXELS;
  const steps = Math.max(-MAX_WHEEL_STEPS, Math.min(MAX_WHEEL_STEPS, pixels / WHEEL_UNIT));
  if (steps) zoom.add(steps, (sum, more) => Math.max(-50, Math.min(50, sum + more)));
}, { passive: false });

window.addEventListener('resize', fit);
poll();
