// What a visitor gets beyond the common case: scripting off, a touch screen,
// the first visit's boot overlay on a phone, the keyboard, Arabic numbers
// read in their order, and images no heavier than they are shown.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { LANGS, animations_ended, launch_browser, open_visit } from './support.mjs';

let browser;
before(async () => { browser = await launch_browser(); });
after(async () => { await browser?.close(); });

// Opens `path` in a fresh context and hands the page to `check`.
async function with_page(options, path, check, visit = {}) {
  const page = await open_visit(browser, path, options, visit);
  try {
    return await check(page);
  } finally {
    await page.context().close();
  }
}

describe('scripting off', () => {
  for (const { lang, path } of LANGS) {
    for (const width of [1440, 390]) {
      test(`${lang} at ${width}px: the page is readable`, async () => {
        // A first visit: the overlay would play if the script ran.
        await with_page({ viewport: { width, height: 900 }, javaScriptEnabled: false }, path, async (page) => {
          // The entrance animations bring the title in after at most 2.3 s:
          // it must be shown once they end, and at the latest by 2.6 s.
          await animations_ended(page, 2600);
          const state = await page.evaluate(() => {
            const boot = document.getElementById('boot');
            const b = boot.getBoundingClientRect();
            const h1 = document.getElementById('hero-h1');
            const r = h1.getBoundingClientRect();
            const top = document.elementFromPoint(r.left + Math.min(40, r.width / 2), r.top + Math.min(30, r.height / 2));
            return {
              boot_covers: getComputedStyle(boot).display !== 'none' && b.width * b.height > innerWidth * innerHeight / 4,
              title_on_top: Boolean(top && h1.contains(top)),
              title_opacity: Number(getComputedStyle(h1).opacity),
              title_text: h1.textContent.trim(),
            };
          });
          assert.equal(state.boot_covers, false, 'the boot overlay covers the viewport');
          assert.ok(state.title_on_top, 'something covers the title');
          assert.equal(state.title_opacity, 1, 'the title is not shown');
          assert.ok(state.title_text.length > 5, `title "${state.title_text}"`);
        }, { first_visit: true });
      });
    }
  }
});

describe('touch', () => {
  test('the press captions stand in place on a phone without hover', async () => {
    await with_page({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true }, '/', async (page) => {
      assert.equal(await page.evaluate(() => matchMedia('(hover: none)').matches), true, 'the phone can hover');
      const found = await page.$$eval('.ph', (tiles) => tiles.flatMap((ph) => {
        const t = ph.getBoundingClientRect();
        const dt = ph.querySelector('.cap .dt');
        const d = dt.getBoundingClientRect();
        const out = [];
        if (d.bottom > t.bottom + 0.5) out.push(`"${dt.textContent}" ends ${Math.round(d.bottom - t.bottom)}px below its tile`);
        if (Number(getComputedStyle(ph.querySelector('.cap')).opacity) < 1) out.push(`"${dt.textContent}" is dimmed`);
        return out;
      }));
      assert.deepEqual(found, []);
    });
  });

  test('with a pointer the captions still wait for hover', async () => {
    await with_page({ viewport: { width: 1440, height: 900 } }, '/', async (page) => {
      const moved = await page.$eval('.ph .cap', (cap) => getComputedStyle(cap).transform);
      assert.notEqual(moved, 'none');
    });
  });
});

describe('boot overlay on a phone', () => {
  for (const { lang, path } of [LANGS[0], LANGS[2]]) {
    test(`${lang} at 390px: each newest line is whole`, async () => {
      // Each line is measured the moment it is added, while it is the
      // newest and drawn larger.
      const measure_lines = () => {
        window.__boot_lines = [];
        new MutationObserver((records) => {
          for (const r of records) {
            for (const line of r.addedNodes) {
              if (!line.classList?.contains('boot-line')) continue;
              const range = document.createRange();
              range.selectNodeContents(line);
              const box = document.getElementById('boot-out').getBoundingClientRect();
              window.__boot_lines.push({ text: line.textContent, right: range.getBoundingClientRect().right,
                limit: Math.min(box.right, innerWidth) });
            }
          }
        }).observe(document, { childList: true, subtree: true });
      };
      await with_page({ viewport: { width: 390, height: 844 } }, path, async (page) => {
        await page.waitForFunction(() => window.__boot_lines.some((l) => l.text.includes('READY')), null, { timeout: 20_000 });
        const lines = await page.evaluate(() => window.__boot_lines);
        assert.ok(lines.length >= 8, `${lines.length} boot lines`);
        const cut = lines.filter((l) => l.right > l.limit + 0.5)
          .map((l) => `"${l.text}" ends at ${Math.round(l.right)} past ${Math.round(l.limit)}`);
        assert.deepEqual(cut, []);
      }, { first_visit: true, init: [measure_lines] });
    });
  }
});

describe('keyboard', () => {
  // Tab walks the whole page; every stop is drawn below the masthead, and
  // one taller than the space below it shows its top.
  for (const { lang, path } of [LANGS[0], LANGS[2]]) {
    // The sizes visitors bring, and a short desktop window, where the cards
    // are taller than the room below the masthead but not than the window.
    for (const [width, height] of [[1440, 900], [1440, 780], [800, 1000], [390, 844]]) {
      test(`${lang} at ${width}x${height}: no focus stop under the masthead`, async () => {
        await with_page({ viewport: { width, height } }, path, async (page) => {
          // Instant scrolling: the smooth one would only delay the same place.
          await page.addStyleTag({ content: 'html { scroll-behavior: auto !important; }' });
          const found = [];
          let stops = 0;
          for (let i = 0; i < 200; i++) {
            await page.keyboard.press('Tab');
            // The page may follow the browser's own scroll with one of its own.
            await page.evaluate(() => new Promise((r) => setTimeout(() => requestAnimationFrame(r), 0)));
            const state = await page.evaluate(() => {
              const el = document.activeElement;
              if (!el || el === document.body) return null;
              if (el.closest('.masthead')) return { in_masthead: true };
              const b = el.getBoundingClientRect();
              // The ring is drawn around the box.
              const s = getComputedStyle(el);
              const ring = s.outlineStyle === 'none' ? 0 : parseFloat(s.outlineOffset) + parseFloat(s.outlineWidth);
              const r = { top: b.top - ring, bottom: b.bottom + ring };
              const m = document.querySelector('.masthead').getBoundingClientRect();
              const label = `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}.${el.className} "${el.textContent.trim().slice(0, 30)}"`;
              return { top: r.top, bottom: r.bottom, masthead: m.bottom, label, footer: Boolean(el.closest('footer')),
                last: el === [...document.querySelectorAll('footer a')].pop() };
            });
            if (!state) break;
            stops++;
            if (state.in_masthead) continue;
            if (state.top < state.masthead - 0.5 && state.bottom > 0) {
              found.push(`${state.label}: top at ${Math.round(state.top)}, masthead ends at ${Math.round(state.masthead)}`);
            }
            if (state.last) break;
          }
          assert.ok(stops > 40, `only ${stops} focus stops`);
          assert.deepEqual(found, []);
        });
      });
    }
  }
});
