// The page script in Chromium: boot overlay, render-time polling and its
// sparkline, the clock, the typewriter title and its sound, pointer effects,
// the glitch, the code rain, the status grid and the audio button.
//
// Pages run on the browser's fake clock, paused: timers fire only when a test
// moves the clock, so every timing below is exact rather than raced. Network
// answers still arrive in real time; tests wait for them explicitly.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { BASE_URL, launch_browser, new_context } from './support.mjs';

const DESKTOP = { viewport: { width: 1440, height: 900 } };
const T0 = new Date('2026-03-14T09:00:00Z');
const already_booted = () => localStorage.setItem('velmora_booted', 'v6');

let browser;
before(async () => { browser = await launch_browser(); });
after(async () => { await browser?.close(); });

async function goto(page, path = '/', waitUntil = 'load') {
  const response = await page.goto(BASE_URL + path, { waitUntil });
  assert.equal(response.status(), 200);
  return page;
}

// A fresh context (empty storage) whose pages start on a paused fake clock at
// `at`. `init` scripts run before the page's own, after the fake clock is in
// place; `prepare` may add routes before the page loads. Fails the test on any
// uncaught script error.
async function with_page(fn, {
  path = '/', at = T0, init = [], prepare, context_options = {}, waitUntil = 'load',
} = {}) {
  const context = await new_context(browser, { ...DESKTOP, ...context_options });
  const errors = [];
  try {
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    await page.clock.install({ time: new Date(at.getTime() - 60_000) });
    await page.clock.pauseAt(at);
    // Context scripts run in the order added, so these come after the clock's.
    for (const script of [].concat(init)) await context.addInitScript(script);
    if (prepare) await prepare(page, context);
    await goto(page, path, waitUntil);
    await fn(page, context);
    assert.deepEqual(errors, [], 'script errors on the page');
  } finally {
    await context.close();
  }
}

const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const boot_present = (page) => page.evaluate(() => document.getElementById('boot') !== null);
const boot_lines = (page) => page.$$eval('#boot-out .boot-line', (ls) => ls.map((l) => l.textContent));

describe('boot overlay', () => {
  test('prints thirteen lines at the set pace, then leaves, once per browser', async () => {
    // r = 0 everywhere: the lines come at 400 ms and then every 180 ms.
    const r0 = () => { Math.random = () => 0; };
    await with_page(async (page, context) => {
      assert.equal(await boot_present(page), true);
      await page.clock.runFor(399);
      assert.equal((await boot_lines(page)).length, 0);
      await page.clock.runFor(1);
      assert.equal((await boot_lines(page)).length, 1);
      await page.clock.runFor(179);
      assert.equal((await boot_lines(page)).length, 1);
      await page.clock.runFor(1 + 11 * 180);
      const lines = await boot_lines(page);
      assert.equal(lines.length, 13);
      assert.equal(lines[0], '> velmora-quorix-srv · v0.6.0 · cold boot');
      assert.equal(lines[5], '> 4 json-ld schemas serialized ................... [OK]');
      assert.equal(lines[10], '> server-timing benchmark ........................ 137μs');
      assert.equal(lines[11], '');
      assert.equal(lines[12], '> READY · welcome.');
      // Status lines put their result in one column.
      for (const line of lines.slice(1, 10)) assert.equal(line.indexOf('[OK]'), 51, line);
      assert.equal(await stored(page, 'velmora_booted'), 'v6');

      await page.clock.runFor(649);
      assert.equal(await page.$eval('#boot', (b) => b.classList.contains('done')), false);
      await page.clock.runFor(1);
      assert.equal(await page.$eval('#boot', (b) => b.classList.contains('done')), true);
      await page.clock.runFor(499);
      assert.equal(await boot_present(page), true);
      await page.clock.runFor(1);
      assert.equal(await boot_present(page), false);

      const again = await goto(await context.newPage());
      assert.equal(await boot_present(again), false, 'overlay shown to a returning visitor');
    }, { init: r0 });
  });

  test('an older stored value plays it again', async () => {
    await with_page(async (page) => {
      assert.equal(await boot_present(page), true);
    }, { init: () => localStorage.setItem('velmora_booted', 'v5') });
  });

  const skips = [
    { name: 'Escape key', act: (page) => page.keyboard.press('Escape') },
    { name: 'click on the overlay itself', act: (page) => page.click('#boot', { position: { x: 3, y: 3 } }) },
    { name: 'skip button', act: (page) => page.click('#boot-skip') },
  ];
  for (const s of skips) {
    test(`${s.name} skips it within 300 ms and remembers`, async () => {
      await with_page(async (page) => {
        await page.clock.runFor(800);
        const printed = (await boot_lines(page)).length;
        assert.ok(printed > 0 && printed < 13, `${printed} lines before the skip`);
        await s.act(page);
        assert.equal(await page.$eval('#boot', (b) => b.classList.contains('done')), true);
        assert.equal(await stored(page, 'velmora_booted'), 'v6');
        await page.clock.runFor(299);
        assert.equal(await boot_present(page), true);
        await page.clock.runFor(1);
        assert.equal(await boot_present(page), false);
        // The pending line was cancelled: nothing more is printed anywhere.
        await page.clock.runFor(5000);
        assert.equal(await page.$$eval('.boot-line', (ls) => ls.length), 0);
      });
    });
  }

  test('Escape while it waits after the last line removes it within 300 ms', async () => {
    await with_page(async (page) => {
      await page.clock.runFor(400 + 12 * 180 + 100);
      assert.equal((await boot_lines(page)).length, 13);
      await page.keyboard.press('Escape');
      assert.equal(await page.$eval('#boot', (b) => b.classList.contains('done')), true);
      await page.clock.runFor(300);
      assert.equal(await boot_present(page), false);
    }, { init: () => { Math.random = () => 0; } });
  });

  test('a click inside the box does not skip', async () => {
    await with_page(async (page) => {
      await page.clock.runFor(500);
      await page.click('#boot-out', { force: true });
      await page.clock.runFor(400);
      assert.equal(await page.$eval('#boot', (b) => b.classList.contains('done')), false);
      assert.equal(await stored(page, 'velmora_booted'), null);
    });
  });

  test('with storage refused the overlay plays every time and nothing breaks', async () => {
    const refuse = () => {
      Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } });
    };
    await with_page(async (page) => {
      await page.clock.runFor(6000);
      assert.equal(await boot_present(page), false);
      await page.reload();
      assert.equal(await boot_present(page), true);
      assert.equal(await page.textContent('#sound-toggle'), '[ SOUND OFF ]');
      await page.click('#boot-skip');
      await page.clock.runFor(300);
      await page.click('#sound-toggle');
      assert.equal(await page.textContent('#sound-toggle'), '[ SOUND ON ]');
    }, { init: refuse });
  });
});

// Answers the page's HEAD polls with the given server-timing headers in turn
// and counts the answers given in `served.count`.
function serve_timings(page, headers, served = { count: 0 }) {
  return page.route(/\/\?_=\d+$/, (route) => {
    if (route.request().method() !== 'HEAD') return route.continue();
    const value = headers[Math.min(served.count++, headers.length - 1)];
    return route.fulfill({ status: 200, headers: value === null ? {} : { 'server-timing': value } });
  });
}

// Records the page's render-time polls in window.__polls: the address of
// each one started, and how many have been handled (answered or failed).
// The count goes up in a microtask queued when the answer arrives, which runs
// after the page's own handler of that answer.
const count_polls = () => {
  window.__polls = { started: [], handled: 0 };
  const fetch = window.fetch;
  window.fetch = function (resource, options) {
    const promise = fetch.apply(this, arguments);
    if (options?.method === 'HEAD' && /^\/\?_=\d+$/.test(String(resource))) {
      window.__polls.started.push(String(resource));
      const handled = () => queueMicrotask(() => { window.__polls.handled++; });
      promise.then(handled, handled);
    }
    return promise;
  };
};
const polls_started = (page) => page.evaluate(() => window.__polls.started.length);
// Waits until the page has handled `n` polls.
const polls_handled = (page, n) => page.waitForFunction((n) => window.__polls.handled >= n, n);

// Waits, in real time, for something outside the page (a routed request).
async function until(condition, what, timeout = 5000) {
  for (const deadline = Date.now() + timeout; !condition();) {
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Entrance animations run on the compositor's own clock, not the page's fake
// one; geometry is only stable once the finite ones are over.
const animations_done = (page) => page.evaluate(() => Promise.all(document.getAnimations()
  .filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime))
  .map((a) => a.finished)));

describe('render-time poll', () => {
  test('HEAD /?_=<ms> at start and every 2.5 s, none while hidden', async () => {
    const polls = [];
    await with_page(async (page) => {
      // The page's own record is exact once the clock has moved; the
      // requests reach the network later, in real time.
      assert.equal(await polls_started(page), 1, 'first poll at start');
      assert.equal(await page.evaluate(() => window.__polls.started[0]), `/?_=${T0.getTime()}`);
      await page.clock.runFor(2499);
      assert.equal(await polls_started(page), 1);
      await page.clock.runFor(1 + 2 * 2500);
      assert.equal(await polls_started(page), 4);

      const set_hidden = (hidden) => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
        document.dispatchEvent(new Event('visibilitychange'));
      };
      await page.evaluate(set_hidden, true);
      await page.clock.runFor(2500 * 4);
      assert.equal(await polls_started(page), 4, 'polled while hidden');

      await page.evaluate(set_hidden, false);
      await page.clock.runFor(2500);
      assert.equal(await polls_started(page), 5, 'polling resumes when visible');
      // Every one went out as a HEAD request, to the address the page named.
      await until(() => polls.length === 5, 'five HEAD requests');
      assert.equal(polls[0], `${BASE_URL}/?_=${T0.getTime()}`);
    }, {
      init: count_polls,
      prepare: (page) => page.on('request', (r) => {
        if (r.method() === 'HEAD' && /\/\?_=\d+$/.test(r.url())) polls.push(r.url());
      }),
    });
  });

  test('the live server\'s own header reaches both counters', async () => {
    await with_page(async (page) => {
      await page.waitForFunction(() => /^\d+$/.test(document.getElementById('render-counter').textContent));
      assert.match(await page.textContent('#render-counter-hud'), /^\d+$/);
    });
  });

  test('counters flash for 400 ms on each value', async () => {
    await with_page(async (page) => {
      await page.waitForFunction(() => document.getElementById('render-counter').textContent === '123');
      const flashing = () => page.$$eval('#render-counter, #render-counter-hud',
        (els) => els.map((e) => e.classList.contains('flash')));
      assert.deepEqual(await flashing(), [true, true]);
      await page.clock.runFor(399);
      assert.deepEqual(await flashing(), [true, true]);
      await page.clock.runFor(1);
      assert.deepEqual(await flashing(), [false, false]);
    }, { prepare: (page) => serve_timings(page, ['render;dur=0.123']) });
  });

  const histories = [
    { name: 'one value keeps the template points', timings: ['render;dur=0.100'], points: '0,12', counter: '100' },
    { name: 'two equal values lie flat at 21', timings: ['render;dur=0.050', 'render;dur=0.050'], points: '0.0,21.0 80.0,21.0', counter: '50' },
    { name: 'slowest highest, fastest at 21', timings: ['render;dur=0.100', 'render;dur=0.160'], points: '0.0,21.0 80.0,3.0', counter: '160' },
    { name: 'spans under 30 µs keep the 30 µs scale', timings: ['render;dur=0.100', 'render;dur=0.110'], points: '0.0,21.0 80.0,15.0', counter: '110' },
    { name: 'three values', timings: ['render;dur=0.1', 'render;dur=0.13', 'render;dur=0.115'], points: '0.0,21.0 40.0,3.0 80.0,12.0', counter: '115' },
    { name: 'rounds to whole microseconds', timings: ['render;dur=0.0424', 'render;dur=0.0426'], points: '0.0,21.0 80.0,20.4', counter: '43' },
    { name: 'first dur= wins', timings: ['a;dur=0.2, render;dur=0.9'], points: '0,12', counter: '200' },
    { name: 'a header without dur= changes nothing', timings: ['render;dur=0.100', 'render', 'render;desc=x'], points: '0,12', counter: '100' },
    { name: 'no header changes nothing', timings: ['render;dur=0.100', null], points: '0,12', counter: '100' },
    {
      name: 'keeps the last 20 values',
      timings: Array.from({ length: 22 }, (_, i) => `render;dur=${i === 0 ? '5' : '0.1'}`),
      points: Array.from({ length: 20 }, (_, i) => `${(i / 19 * 80).toFixed(1)},21.0`).join(' '),
      counter: '100',
    },
  ];
  for (const h of histories) {
    test(`sparkline: ${h.name}`, async () => {
      const served = { count: 0 };
      await with_page(async (page) => {
        for (let i = 1; i <= h.timings.length; i++) {
          await until(() => served.count === i, `poll ${i}`);
          await polls_handled(page, i);
          if (i < h.timings.length) await page.clock.runFor(2500);
        }
        assert.equal(await page.getAttribute('#sparkline polyline', 'points'), h.points);
        for (const id of ['#render-counter', '#render-counter-hud']) {
          assert.equal(await page.textContent(id), h.counter, id);
        }
      }, { init: count_polls, prepare: (page) => serve_timings(page, h.timings, served) });
    });
  }

  test('failed polls are ignored and the next one still counts', async () => {
    let calls = 0;
    await with_page(async (page) => {
      await polls_handled(page, 1);
      await page.clock.runFor(2500);
      await polls_handled(page, 2);
      assert.equal(calls, 2);
      assert.equal(await page.textContent('#render-counter'), '77');
    }, {
      init: count_polls,
      prepare: (page) => page.route(/\/\?_=\d+$/, (route) => {
        if (route.request().method() !== 'HEAD') return route.continue();
        if (calls++ === 0) return route.abort('connectionreset');
        return route.fulfill({ status: 200, headers: { 'server-timing': 'render;dur=0.077' } });
      }),
    });
  });
});

describe('live clock', () => {
  // The fallback replaces the time-zone formatter with one that throws.
  const no_zones = () => {
    Intl.DateTimeFormat = function () { throw new RangeError('time zones unsupported'); };
  };
  const cases = [
    { name: 'time-zone formatter', init: [], throws: false },
    { name: 'fixed-offset fallback', init: [no_zones], throws: true },
  ];
  for (const c of cases) {
    test(`${c.name}: Algiers time as HH:MM:SS, ticking every second`, async () => {
      await with_page(async (page) => {
        assert.equal(await page.evaluate(() => {
          try { new Intl.DateTimeFormat('en-GB', { timeZone: 'Africa/Algiers' }); return false; } catch { return true; }
        }), c.throws);
        assert.equal(await page.textContent('#local-clock'), '23:59:58');
        await page.clock.runFor(999);
        assert.equal(await page.textContent('#local-clock'), '23:59:58');
        await page.clock.runFor(1);
        assert.equal(await page.textContent('#local-clock'), '23:59:59');
        await page.clock.runFor(1000);
        assert.equal(await page.textContent('#local-clock'), '00:00:00');
        await page.clock.fastForward(3_600_000 * 9 + 5000);
        assert.equal(await page.textContent('#local-clock'), '09:00:05');
      }, { at: new Date('2026-06-30T22:59:58Z'), init: c.init });
    });
  }
});

// Counts the audio contexts made and the oscillators they start: each key
// click starts two (its thump and its tick).
const count_audio = () => {
  window.__audio = { contexts: 0, oscillators: 0 };
  const Native = window.AudioContext;
  window.AudioContext = class extends Native {
    constructor(...args) { super(...args); window.__audio.contexts++; }
    createOscillator() { window.__audio.oscillators++; return super.createOscillator(); }
  };
};
const audio_counts = (page) => page.evaluate(() => window.__audio);

// The title as a visitor sees it: its shown characters (the caret included),
// leaving out those laid out but not typed yet.
const typed = (page) => page.$eval('#hero-h1', (h) => {
  const walker = document.createTreeWalker(h, NodeFilter.SHOW_TEXT);
  let text = '';
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (getComputedStyle(n.parentElement).visibility !== 'hidden') text += n.data;
  }
  return text;
});
// Where the title's n-th character is drawn, whatever element holds it.
const char_box = (page, n) => page.$eval('#hero-h1', (h, n) => {
  const walker = document.createTreeWalker(h, NodeFilter.SHOW_TEXT);
  let seen = 0;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.parentElement.classList.contains('caret')) continue;
    if (n < seen + node.data.length) {
      const range = document.createRange();
      range.setStart(node, n - seen);
      range.setEnd(node, n - seen + 1);
      const r = range.getBoundingClientRect();
      return { x: r.x, y: r.y };
    }
    seen += node.data.length;
  }
  return null;
}, n);
const below_title = (page) => page.$eval('.hero .deck', (d) => d.getBoundingClientRect().y);

describe('typewriter and sound switch', () => {
  test('types the title markup, keeping the em runs, and removes the caret', async () => {
    await with_page(async (page) => {
      const target = await page.getAttribute('#hero-h1', 'data-text');
      assert.match(target, /<em>/, 'the title has an em run to type');
      assert.equal(await typed(page), '_');
      assert.notEqual(await page.evaluate(() => document.getElementById('hero-h1').style.minHeight), '');
      await animations_done(page);
      const deck_at_start = await below_title(page);
      await page.clock.runFor(99);
      assert.equal(await typed(page), '_');
      await page.clock.runFor(1);
      assert.equal(await typed(page), target[0] + '_');
      // Half-way through, each shown character already stands where it will
      // stay, and nothing below the title has moved.
      await page.clock.runFor(20 * 60);
      const shown = (await typed(page)).slice(0, -1);
      assert.ok(shown.length >= 10, `typed "${shown}"`);
      // The first and the last typed letters (a space at a line end has no box).
      const last = shown.length - 1 - [...shown].reverse().findIndex((c) => c.trim() !== '');
      const boxes = [];
      for (const n of [0, last]) boxes.push(await char_box(page, n));
      assert.equal(await below_title(page), deck_at_start);
      await page.clock.runFor(target.length * 60);
      assert.equal(await page.innerHTML('#hero-h1'), target);
      // Within a fraction of a pixel: the settled text is shaped as one run.
      const settled_boxes = [await char_box(page, 0), await char_box(page, last)];
      settled_boxes.forEach((b, i) => {
        assert.ok(Math.abs(b.x - boxes[i].x) < 0.5 && Math.abs(b.y - boxes[i].y) < 0.5,
          `letter ${i ? last : 0} moved from ${JSON.stringify(boxes[i])} to ${JSON.stringify(b)}`);
      });
      assert.equal(await below_title(page), deck_at_start);
    });
  });

  test('the switch reads the stored choice, stores each flip, prepares sound once', async () => {
    const on = () => localStorage.setItem('velmora_sound', 'on');
    await with_page(async (page) => {
      assert.equal(await page.textContent('#sound-toggle'), '[ SOUND ON ]');
      // Stored "on" still types silently until the visitor clicks.
      await page.clock.runFor(5000);
      assert.deepEqual(await audio_counts(page), { contexts: 0, oscillators: 0 });
      await page.click('#sound-toggle');
      assert.equal(await page.textContent('#sound-toggle'), '[ SOUND OFF ]');
      assert.equal(await stored(page, 'velmora_sound'), 'off');
      assert.equal((await audio_counts(page)).contexts, 0);
      await page.click('#sound-toggle');
      assert.equal(await page.textContent('#sound-toggle'), '[ SOUND ON ]');
      assert.equal(await stored(page, 'velmora_sound'), 'on');
      await page.click('#sound-toggle');
      await page.click('#sound-toggle');
      assert.equal((await audio_counts(page)).contexts, 1);
    }, { init: [already_booted, on, count_audio] });
  });

  test('switching sound on mid-run clicks at once and types the title again, one click per key', async () => {
    await with_page(async (page) => {
      const target = await page.getAttribute('#hero-h1', 'data-text');
      const keys = (await page.$eval('#hero-h1', (h) => {
        const d = document.createElement('div');
        d.innerHTML = h.dataset.text;
        return d.textContent;
      })).replace(/\s/g, '').length;
      await page.clock.runFor(100 + 10 * 60);
      const partial = await typed(page);
      assert.ok(partial.length > 5 && partial.endsWith('_'), partial);
      assert.equal((await audio_counts(page)).oscillators, 0, 'clicks while the sound is off');

      await page.click('#sound-toggle');
      await page.waitForFunction(() => window.__audio.oscillators === 2);
      assert.equal(await typed(page), '_', 'second run restarts');
      await page.clock.runFor(100 + target.length * 60);
      assert.equal(await page.innerHTML('#hero-h1'), target);
      assert.equal((await audio_counts(page)).oscillators, 2 * (1 + keys));
    }, { init: [already_booted, count_audio] });
  });
});

describe('pointer effects, scroll, glitch', () => {
  test('spotlight and portrait parallax follow the pointer', async () => {
    await with_page(async (page) => {
      await animations_done(page);
      for (const [x, y] of [[100, 200], [1300, 40]]) {
        await page.mouse.move(x, y);
        const got = await page.evaluate(() => {
          const p = document.querySelector('.portrait-stack');
          const b = p.getBoundingClientRect();
          return {
            mx: document.body.style.getPropertyValue('--mx'),
            my: document.body.style.getPropertyValue('--my'),
            rx: p.style.getPropertyValue('--rx'),
            ry: p.style.getPropertyValue('--ry'),
            cx: b.left + b.width / 2, cy: b.top + b.height / 2,
          };
        });
        assert.equal(got.mx, `${x}px`);
        assert.equal(got.my, `${y}px`);
        assert.equal(got.rx, `${((x - got.cx) / 1440 * 5).toFixed(2)}px`);
        assert.equal(got.ry, `${((y - got.cy) / 900 * 5).toFixed(2)}px`);
      }
    }, { init: already_booted });
  });

  test('scroll progress tracks the scrolled fraction', async () => {
    await with_page(async (page) => {
      const transform = () => page.$eval('.progress', (p) => p.style.transform);
      assert.equal(await transform(), 'scaleX(0)');
      const max = await page.evaluate(() => document.documentElement.scrollHeight - innerHeight);
      await page.evaluate((y) => scrollTo(0, y), Math.round(max / 4));
      await page.waitForFunction(() => document.querySelector('.progress').style.transform !== 'scaleX(0)');
      const quarter = Number((await transform()).match(/^scaleX\(([\d.]+)\)$/)[1]);
      assert.ok(Math.abs(quarter - 0.25) < 0.01, String(quarter));
      await page.evaluate((y) => scrollTo(0, y), max);
      await page.waitForFunction(() => document.querySelector('.progress').style.transform === 'scaleX(1)');
    }, { init: already_booted });
  });

  const tilts = [
    { name: 'a hovering pointer tilts the cards', options: DESKTOP, tilts: true },
    { name: 'a touch screen leaves them still', options: { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true }, tilts: false },
  ];
  for (const t of tilts) {
    test(`card tilt: ${t.name}`, async () => {
      await with_page(async (page) => {
        const card = page.locator('.sol-card').first();
        await card.scrollIntoViewIfNeeded();
        await animations_done(page);
        const box = await card.boundingBox();
        await page.mouse.move(box.x + box.width * 0.25, box.y + box.height * 0.75);
        const style = () => card.evaluate((c) => ({
          transform: c.style.transform,
          gx: c.style.getPropertyValue('--glow-x'),
          gy: c.style.getPropertyValue('--glow-y'),
        }));
        if (!t.tilts) {
          assert.deepEqual(await style(), { transform: '', gx: '', gy: '' });
          return;
        }
        assert.deepEqual(await style(), {
          transform: 'perspective(1200px) rotateX(-2deg) rotateY(-2deg) translateY(-6px)',
          gx: '25%',
          gy: '75%',
        });
        await page.mouse.move(2, 2);
        assert.deepEqual(await style(), { transform: '', gx: '25%', gy: '75%' });
      }, { init: already_booted, context_options: t.options });
    });
  }

  test('the portrait glitches at 3 s for 180 ms, then again 6 to 12 s later', async () => {
    await with_page(async (page) => {
      const glitching = () => page.$eval('.portrait-stack', (p) => p.classList.contains('glitching'));
      await page.clock.runFor(2999);
      assert.equal(await glitching(), false);
      await page.clock.runFor(1);
      assert.equal(await glitching(), true);
      await page.clock.runFor(179);
      assert.equal(await glitching(), true);
      await page.clock.runFor(1);
      assert.equal(await glitching(), false);
      // r = 0.5: the next one starts 9 s after the first began.
      await page.clock.runFor(9000 - 180 - 1);
      assert.equal(await glitching(), false);
      await page.clock.runFor(1);
      assert.equal(await glitching(), true);
    }, { init: [already_booted, () => { Math.random = () => 0.5; }] });
  });
});

describe('code rain', () => {
  const opacity = (page) => page.$eval('#rain', (c) => c.style.opacity);
  // Any glyph drawn leaves the canvas with some opaque pixels.
  const painted = (page) => page.$eval('#rain', (c) => {
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) return true;
    return false;
  });

  test('starts at the seventh idle check, stops on a pointer move, restarts after 5 s still', async () => {
    await with_page(async (page) => {
      await page.clock.runFor(800 * 6);
      assert.equal(await opacity(page), '');
      assert.equal(await painted(page), false);
      await page.clock.runFor(800);
      assert.equal(await opacity(page), '1');
      await page.clock.runFor(500);
      assert.equal(await painted(page), true);

      await page.mouse.move(50, 50);
      assert.equal(await opacity(page), '0');
      await page.clock.runFor(800 * 6);
      assert.equal(await opacity(page), '0');
      await page.clock.runFor(800);
      assert.equal(await opacity(page), '1');
    }, { init: already_booted });
  });

  const scales = [
    { dpr: 1, factor: 1 },
    { dpr: 3, factor: 2 },
  ];
  for (const s of scales) {
    test(`drawing buffer at device pixel ratio ${s.dpr} is ${s.factor}x the displayed size`, async () => {
      await with_page(async (page) => {
        const size = await page.$eval('#rain', (c) => [c.width, c.height, c.clientWidth, c.clientHeight]);
        assert.ok(size[2] > 0 && size[3] > 0, 'canvas has a displayed size');
        assert.deepEqual(size.slice(0, 2), [Math.round(size[2] * s.factor), Math.round(size[3] * s.factor)]);
      }, { init: already_booted, context_options: { deviceScaleFactor: s.dpr } });
    });
  }
});

// Records in window.__probes every outside address the page fetches: the
// status grid probes each host with a request that needs no CORS.
const count_probes = () => {
  window.__probes = [];
  const fetch = window.fetch;
  window.fetch = function (resource, options) {
    if (/^https:/.test(String(resource))) window.__probes.push(String(resource));
    return fetch.apply(this, arguments);
  };
};

describe('status grid', () => {
  // What each host does in the first round, by its index in the grid: an
  // answer of any status is up; a network failure is down at once; the first
  // host stays silent (held) and is down at 5 s. In the second round every
  // host answers, so those that were down come back up.
  const FIRST_ROUND = [
    { outcome: 'silent', shows: 'down' },
    { outcome: 404, shows: 'up' },
    { outcome: 200, shows: 'up' },
    { outcome: 'namenotresolved', shows: 'down' },
    { outcome: 'connectionrefused', shows: 'down' },
    { outcome: 500, shows: 'up' },
    { outcome: 'connectionreset', shows: 'down' },
    { outcome: 'timedout', shows: 'down' },
    { outcome: 204, shows: 'up' },
    { outcome: 'addressunreachable', shows: 'down' },
  ];

  test('ten tiles; any answer is up, a network failure or 5 s of silence is down, and it recovers', async () => {
    const held = [];
    const rounds = new Map();  // host -> probes seen
    let hosts = [];
    const answer = (route) => {
      const host = new URL(route.request().url()).hostname;
      const round = (rounds.get(host) || 0) + 1;
      rounds.set(host, round);
      const { outcome } = FIRST_ROUND[hosts.indexOf(host)] || {};
      if (round > 1 && host !== hosts[0]) return route.fulfill({ status: 404, body: '' });
      if (outcome === 'silent') { held.push(route); return undefined; }
      if (typeof outcome === 'number') return route.fulfill({ status: outcome, body: '' });
      return route.abort(outcome);
    };
    await with_page(async (page) => {
      const tiles = await page.$$eval('#infra-status a.ist', (as) => as.map((a) => ({
        href: a.getAttribute('href'), target: a.target, rel: a.rel, i: a.dataset.i,
        parts: Array.from(a.children).map((c) => [c.className, c.textContent, c.getAttribute('data-ms')]),
      })));
      assert.equal(tiles.length, 10);
      tiles.forEach((t, i) => {
        assert.equal(t.i, String(i));
        assert.match(t.href, /^https:\/\/[a-z.]+\.example$/);
        assert.deepEqual([t.target, t.rel], ['_blank', 'noopener']);
        assert.deepEqual(t.parts.map((p) => p[0].split(' ')[0]), ['ist-dot', 'ist-name', 'ist-ms']);
        assert.ok(t.parts[1][1].length > 0, 'a label');
        assert.equal(t.parts[2][2], '', 'an empty data-ms');
      });
      assert.equal(new Set(tiles.map((t) => t.href)).size, 10);

      const dot = (i) => page.getAttribute(`.ist[data-i="${i}"] .ist-dot`, 'class');
      const ms = (i) => page.textContent(`.ist[data-i="${i}"] .ist-ms`);
      const settled = () => page.waitForFunction(() => document.querySelectorAll('.ist-dot.pending').length === 1);
      await settled();
      for (const [i, c] of FIRST_ROUND.entries()) {
        if (c.outcome === 'silent') continue;
        assert.deepEqual([await dot(i), await ms(i)],
          c.shows === 'up' ? ['ist-dot up', '0ms'] : ['ist-dot down', 'down'], `host ${i}: ${c.outcome}`);
      }
      assert.equal(await dot(0), 'ist-dot pending');
      await page.clock.runFor(4999);
      assert.equal(await dot(0), 'ist-dot pending');
      await page.clock.runFor(1);
      assert.deepEqual([await dot(0), await ms(0)], ['ist-dot down', 'down']);

      // The next round at 30 s: the silent host answers 123 ms into it, and
      // every host that failed answers too. The page's own count of probes is
      // exact once the clock has moved; the routed requests arrive later, in
      // real time.
      const probes0 = () => page.evaluate((host) => window.__probes.filter((u) => u.startsWith(host)).length,
        'https://' + hosts[0] + '/');
      await page.clock.runFor(24999);
      assert.equal(await probes0(), 1, 'probed again before 30 s');
      await page.clock.runFor(1);
      assert.equal(await probes0(), 2, 'probed again at 30 s');
      await until(() => held.length === 2, 'the second probe of the silent host');
      await page.clock.runFor(123);
      await held[1].fulfill({ status: 404, body: '' });
      await page.waitForFunction(() => document.querySelectorAll('.ist-dot.up').length === 10);
      assert.deepEqual([await dot(0), await ms(0)], ['ist-dot up', '123ms']);
      // Its answer came in real time, at some point of the clock's 123 ms.
      const recovered = (await ms(3)).match(/^(\d+)ms$/);
      assert.ok(recovered && Number(recovered[1]) <= 123, `a host that was down is up again: ${await ms(3)}`);
    }, {
      waitUntil: 'domcontentloaded', // the held probe would hold back the load event
      init: [already_booted, count_probes],
      prepare: async (page) => {
        // The grid's hosts in order, as the page lists them.
        const html = await (await fetch(BASE_URL + '/')).text();
        const script = html.slice(html.lastIndexOf('<script>'));
        hosts = [...script.matchAll(/\['([a-z.]+\.example)', '/g)].map((m) => m[1]);
        assert.equal(hosts.length, 10);
        await page.context().route(/^https:\/\/[a-z.]+\.example\//, answer);
      },
    });
  });
});

describe('audio button', () => {
  const state = (page) => page.$eval('#hear-founder', (b) => ({
    playing: b.classList.contains('playing'),
    label: b.querySelector('.hf-label').textContent,
    time: b.querySelector('.hf-time').textContent,
    held: Boolean(b._a),
  }));
  const IDLE = { playing: false, label: 'HEAR FOUNDER', time: '0:07', held: false };

  test('plays the clip counting down, stops on a second click, resets when it ends', async () => {
    await with_page(async (page) => {
      assert.deepEqual(await state(page), IDLE);
      const request = page.waitForRequest(/\/audio\/intro\.mp3\?_=\d+$/);
      await page.click('#hear-founder');
      assert.match((await request).url(), new RegExp(`/audio/intro\\.mp3\\?_=${T0.getTime()}$`));
      assert.equal((await state(page)).playing, true);
      // The countdown: seconds left of the 6.7 s clip, rounded up.
      await page.waitForFunction(() => {
        const a = document.getElementById('hear-founder')._a;
        return a && a.currentTime > 0.3;
      });
      await page.waitForFunction(() => document.querySelector('#hear-founder .hf-time').textContent !== '0:07');
      assert.match((await state(page)).time, /^0:0[1-6]$/);

      await page.evaluate(() => { window.__clip = document.getElementById('hear-founder')._a; });
      await page.click('#hear-founder');
      assert.deepEqual(await state(page), IDLE);
      assert.deepEqual(await page.evaluate(() => [__clip.paused, __clip.currentTime]), [true, 0]);

      // Played through (fast): back to idle at the end.
      await page.click('#hear-founder');
      await page.waitForFunction(() => document.getElementById('hear-founder')._a?.readyState >= 1);
      await page.evaluate(() => {
        window.__clip = document.getElementById('hear-founder')._a;
        window.__clip.playbackRate = 8;
      });
      await page.waitForFunction(() => window.__clip.ended, null, { timeout: 10_000 });
      assert.deepEqual(await state(page), IDLE);
    }, { init: already_booted });
  });

  test('a refused playback alerts with the error and returns to idle', async () => {
    await with_page(async (page) => {
      const dialog = page.waitForEvent('dialog');
      await page.click('#hear-founder', { noWaitAfter: true });
      const d = await dialog;
      assert.equal(d.type(), 'alert');
      assert.match(d.message(), /^Audio playback failed: NotSupportedError — ./);
      await d.dismiss();
      await page.waitForFunction(() => !document.getElementById('hear-founder').classList.contains('playing'));
      assert.deepEqual(await state(page), IDLE);
    }, {
      init: already_booted,
      prepare: (page) => page.route(/\/audio\/intro\.mp3/, (route) => route.fulfill({ status: 404, body: '' })),
    });
  });
});

// A 1x1 transparent PNG: what the outside world answers in the console check.
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
  'base64');

describe('console', () => {
  // A context like a visitor's: service workers allowed, real time, and the
  // outside world either answering (fonts with an empty sheet, images with a
  // pixel, probes with no content) or unreachable. Only the unreachable
  // outside hosts may show in the console, as the browser's own network
  // errors; nothing of the page itself, and no request for a worker script.
  const OUTSIDE = [
    { name: 'answering', answer: (route) => {
      const request = route.request();
      if (request.resourceType() === 'stylesheet') return route.fulfill({ contentType: 'text/css', body: '' });
      if (request.resourceType() === 'image') return route.fulfill({ contentType: 'image/png', body: PIXEL });
      return route.fulfill({ status: 204 });
    } },
    { name: 'unreachable', answer: (route) => route.abort('namenotresolved') },
  ];
  for (const outside of OUTSIDE) {
    test(`a visit logs no error of its own, the outside world ${outside.name}`, async () => {
      const context = await browser.newContext(DESKTOP);
      try {
        await context.route('**/*', (route) => {
          if (new URL(route.request().url()).hostname === '127.0.0.1') return route.continue();
          return outside.answer(route);
        });
        const page = await context.newPage();
        const errors = [];
        const own = [];
        page.on('console', (m) => { if (m.type() === 'error') errors.push({ text: m.text(), url: m.location().url }); });
        page.on('pageerror', (e) => errors.push({ text: e.message, url: 'pageerror' }));
        page.on('request', (r) => { if (new URL(r.url()).hostname === '127.0.0.1') own.push(new URL(r.url()).pathname); });
        await goto(page);
        // Until the boot overlay has left, the first render-time poll has
        // answered and every status probe has settled.
        await page.waitForFunction(() => !document.getElementById('boot') &&
          /^\d+$/.test(document.getElementById('render-counter').textContent) &&
          document.querySelectorAll('.ist-dot').length === 10 &&
          document.querySelectorAll('.ist-dot.pending').length === 0, null, { timeout: 15_000 });
        const unreachable = (e) => outside.name === 'unreachable' && /net::ERR_NAME_NOT_RESOLVED/.test(e.text) &&
          e.url.startsWith('https://');
        assert.deepEqual(errors.filter((e) => !unreachable(e)), []);
        assert.ok(!own.includes('/sw.js'), 'no worker script is asked for');
        if (outside.name === 'unreachable') {
          assert.equal(await page.locator('.ist-dot.down').count(), 10, 'every status tile is down');
        }
      } finally {
        await context.close();
      }
    });
  }
});
