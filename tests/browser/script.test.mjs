// The page script in Chromium: boot overlay, render-time polling and its
// sparkline, the clock, the typewriter title, the sound switch and the status
// grid. The browser's fake clock stands in for waiting wherever timers decide.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { BASE_URL, launch_browser, new_context, open_page } from './support.mjs';

const DESKTOP = { viewport: { width: 1440, height: 900 } };
const BOOTED = { key: 'velmora_booted', value: 'v6' };

let browser;
before(async () => { browser = await launch_browser(); });
after(async () => { await browser?.close(); });

// A fresh context (empty storage) with the fake clock installed before load.
async function with_page(fn, { path = '/', time, init, context_options = {} } = {}) {
  const context = await new_context(browser, { ...DESKTOP, ...context_options });
  const errors = [];
  try {
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    if (init) await page.addInitScript(init);
    await page.clock.install(time ? { time } : {});
    const opened = await open_page_in(page, path);
    await fn(opened, context);
    assert.deepEqual(errors, [], 'script errors on the page');
  } finally {
    await context.close();
  }
}

async function open_page_in(page, path, waitUntil = 'load') {
  const response = await page.goto(BASE_URL + path, { waitUntil });
  assert.equal(response.status(), 200);
  return page;
}

const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const boot_present = (page) => page.evaluate(() => document.getElementById('boot') !== null);

describe('boot overlay', () => {
  test('plays thirteen lines once, then never again in the same browser', async () => {
    await with_page(async (page, context) => {
      assert.equal(await boot_present(page), true);
      // The page clock also flows by itself: step until the last line, which
      // leaves at least 1150 ms before the overlay goes.
      await page.clock.runFor(400 + 12 * 180 - 100);
      for (let t = 0; t < 1200; t += 50) {
        if ((await page.$$('#boot-out .boot-line')).length === 13) break;
        await page.clock.runFor(50);
      }
      const lines = await page.$$eval('#boot-out .boot-line', (ls) => ls.map((l) => l.textContent));
      assert.equal(lines.length, 13);
      assert.equal(lines[0], '> velmora-quorix-srv · v0.6.0 · cold boot');
      assert.equal(lines[10], '> server-timing benchmark ........................ 137μs');
      assert.equal(lines[11], '');
      assert.equal(lines[12], '> READY · welcome.');
      // Status lines put their result in one column.
      for (const line of lines.slice(1, 10)) assert.equal(line.indexOf('[OK]'), 51, line);
      assert.equal(await stored(page, BOOTED.key), BOOTED.value);
      await page.clock.runFor(650 + 500 + 10);
      assert.equal(await boot_present(page), false);

      const again = await open_page(context, '/');
      assert.equal(await boot_present(again), false, 'overlay shown to a returning visitor');
    });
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
        await s.act(page);
        // The page clock flows by itself, so the overlay may already be gone.
        assert.equal(await page.evaluate(() => {
          const boot = document.getElementById('boot');
          return !boot || boot.classList.contains('done');
        }), true);
        assert.equal(await stored(page, BOOTED.key), BOOTED.value);
        const printed = await page.$$eval('#boot-out .boot-line', (ls) => ls.length);
        await page.clock.runFor(300);
        assert.equal(await boot_present(page), false);
        assert.equal(printed < 13, true);
      });
    });
  }

  test('a click inside the box does not skip', async () => {
    await with_page(async (page) => {
      await page.clock.runFor(500);
      await page.click('#boot-out', { force: true });
      await page.clock.runFor(400);
      assert.equal(await boot_present(page), true);
      assert.equal(await stored(page, BOOTED.key), null);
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
    }, { init: refuse });
  });
});

// Answers the page's HEAD polls with the given server-timing headers in turn.
async function serve_timings(page, headers) {
  let i = 0;
  await page.route(/\/\?_=\d+$/, (route) => {
    if (route.request().method() !== 'HEAD') return route.continue();
    const value = headers[Math.min(i++, headers.length - 1)];
    return route.fulfill({ status: 200, headers: value === null ? {} : { 'server-timing': value } });
  });
}

describe('render-time poll', () => {
  test('HEAD /?_= at start and every 2.5 s, none while hidden', async () => {
    const context = await new_context(browser, DESKTOP);
    try {
      const page = await context.newPage();
      const polls = [];
      page.on('request', (r) => {
        if (r.method() === 'HEAD' && /\/\?_=\d+$/.test(r.url())) polls.push(r.url());
      });
      await page.clock.install();
      await open_page_in(page, '/');
      await page.waitForTimeout(200);
      assert.equal(polls.length, 1, 'first poll at start');
      await page.clock.runFor(2500 * 3);
      await page.waitForTimeout(200);
      assert.equal(polls.length, 4);

      const set_hidden = (hidden) => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
        document.dispatchEvent(new Event('visibilitychange'));
      };
      await page.evaluate(set_hidden, true);
      await page.clock.runFor(2500 * 4);
      await page.waitForTimeout(200);
      assert.equal(polls.length, 4, 'polled while hidden');

      await page.evaluate(set_hidden, false);
      await page.clock.runFor(2500);
      await page.waitForTimeout(200);
      assert.equal(polls.length, 5, 'polling resumes when visible');
    } finally {
      await context.close();
    }
  });

  const histories = [
    { name: 'one value keeps the template points', timings: ['render;dur=0.100'], points: '0,12', counter: '100' },
    { name: 'two equal values lie flat at 21', timings: ['render;dur=0.050', 'render;dur=0.050'], points: '0.0,21.0 80.0,21.0', counter: '50' },
    { name: 'slowest highest, fastest at 21', timings: ['render;dur=0.100', 'render;dur=0.160'], points: '0.0,21.0 80.0,3.0', counter: '160' },
    { name: 'spans under 30 µs keep the 30 µs scale', timings: ['render;dur=0.100', 'render;dur=0.110'], points: '0.0,21.0 80.0,15.0', counter: '110' },
    { name: 'three values', timings: ['render;dur=0.1', 'render;dur=0.13', 'render;dur=0.115'], points: '0.0,21.0 40.0,3.0 80.0,12.0', counter: '115' },
    { name: 'rounds to whole microseconds', timings: ['render;dur=0.0424', 'render;dur=0.0426'], points: '0.0,21.0 80.0,20.4', counter: '43' },
    { name: 'a header without dur= changes nothing', timings: ['render;dur=0.100', 'render', 'render;desc=x'], points: '0,12', counter: '100' },
    { name: 'no header changes nothing', timings: ['render;dur=0.100', null], points: '0,12', counter: '100' },
  ];
  for (const h of histories) {
    test(`sparkline: ${h.name}`, async () => {
      const context = await new_context(browser, DESKTOP);
      try {
        const page = await context.newPage();
        await serve_timings(page, h.timings);
        await page.clock.install();
        await open_page_in(page, '/');
        for (let i = 1; i < h.timings.length; i++) {
          await page.waitForTimeout(100);
          await page.clock.runFor(2500);
        }
        await page.waitForTimeout(200);
        assert.equal(await page.getAttribute('#sparkline polyline', 'points'), h.points);
        for (const id of ['#render-counter', '#render-counter-hud']) {
          if (await page.$(id)) assert.equal(await page.textContent(id), h.counter, id);
        }
      } finally {
        await context.close();
      }
    });
  }
});

describe('live clock', () => {
  test('shows Algiers time as HH:MM:SS and ticks every second', async () => {
    await with_page(async (page) => {
      assert.equal(await page.textContent('#local-clock'), '23:59:58');
      await page.clock.runFor(1000);
      assert.equal(await page.textContent('#local-clock'), '23:59:59');
      await page.clock.runFor(1000);
      assert.equal(await page.textContent('#local-clock'), '00:00:00');
    }, { time: new Date('2026-06-30T22:59:58Z') });
  });
});

describe('typewriter and sound switch', () => {
  test('types the title markup, keeping the em runs, and removes the caret', async () => {
    await with_page(async (page) => {
      const target = await page.getAttribute('#hero-h1', 'data-text');
      assert.notEqual(await page.$('#hero-h1 .caret'), null, 'no caret while typing');
      await page.clock.runFor(100 + target.length * 60 + 100);
      assert.equal(await page.innerHTML('#hero-h1'), target);
      assert.notEqual(await page.evaluate(() => document.getElementById('hero-h1').style.minHeight), '');
    });
  });

  test('the switch reads the stored choice and stores each flip', async () => {
    const on = () => localStorage.setItem('velmora_sound', 'on');
    await with_page(async (page) => {
      assert.equal(await page.textContent('#sound-toggle'), '[ SOUND ON ]');
      await page.click('#sound-toggle');
      assert.equal(await page.textContent('#sound-toggle'), '[ SOUND OFF ]');
      assert.equal(await stored(page, 'velmora_sound'), 'off');
      await page.click('#sound-toggle');
      assert.equal(await page.textContent('#sound-toggle'), '[ SOUND ON ]');
      assert.equal(await stored(page, 'velmora_sound'), 'on');
    }, { init: on });
  });
});

describe('status grid', () => {
  test('ten tiles; an answer of any kind is up, silence for 5 s is down', async () => {
    const context = await new_context(browser, DESKTOP);
    try {
      // The first host never answers; the rest are refused at once (an error, which counts as an answer).
      await context.route(/^https:\/\/ledger\.quorix\.example\//, () => {});
      const page = await context.newPage();
      await page.clock.install();
      // The silent probe would hold back the load event.
      await open_page_in(page, '/', 'domcontentloaded');
      const tiles = await page.$$eval('#infra-status a.ist', (as) => as.map((a) => ({
        href: a.getAttribute('href'), target: a.target, rel: a.rel, i: a.dataset.i,
        parts: Array.from(a.children).map((c) => c.className),
      })));
      assert.equal(tiles.length, 10);
      tiles.forEach((t, i) => {
        assert.equal(t.i, String(i));
        assert.match(t.href, /^https:\/\/[a-z.]+\.example$/);
        assert.deepEqual([t.target, t.rel], ['_blank', 'noopener']);
        assert.deepEqual(t.parts.map((c) => c.split(' ')[0]), ['ist-dot', 'ist-name', 'ist-ms']);
      });
      await page.waitForFunction(() => document.querySelectorAll('.ist-dot.up').length === 9);
      assert.match(await page.textContent('.ist[data-i="1"] .ist-ms'), /^\d+ms$/);
      assert.equal(await page.getAttribute('.ist[data-i="0"] .ist-dot', 'class'), 'ist-dot pending');
      await page.clock.runFor(5000);
      assert.equal(await page.getAttribute('.ist[data-i="0"] .ist-dot', 'class'), 'ist-dot down');
      assert.equal(await page.textContent('.ist[data-i="0"] .ist-ms'), 'down');
    } finally {
      await context.close();
    }
  });
});
