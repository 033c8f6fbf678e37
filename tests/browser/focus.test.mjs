// Keyboard focus at every width: the focused link is drawn with a visible
// ring and stays in view (the sections' scroll snapping must not pull the
// page back to the section before it), while pointer scrolling still snaps.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { WIDTHS, launch_browser, open_visit } from './support.mjs';

let browser;

before(async () => { browser = await launch_browser(); });

// Until the page has not scrolled for a while (a snap begins the frame its
// scroll ends), or five seconds have passed.
function scroll_at_rest(page, still_ms = 300) {
  return page.evaluate((still) => new Promise((resolve) => {
    let y = scrollY;
    let since = performance.now();
    const give_up = since + 5000;
    const look = (now) => {
      if (scrollY !== y) { y = scrollY; since = now; }
      if (now - since >= still || now >= give_up) resolve(); else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }), still_ms);
}
after(async () => { await browser?.close(); });

test('keyboard focus on the last links of the page is drawn and stays in view', async () => {
  const found = [];
  for (const lang of ['en', 'ar']) {
    for (const width of WIDTHS) {
      const path = lang === 'en' ? '/' : `/?lang=${lang}`;
      const page = await open_visit(browser, path, { viewport: { width, height: 844 } });
      try {
        const where = `${lang} at ${width}px`;
        const snap = await page.evaluate(() => getComputedStyle(document.documentElement).scrollSnapType);
        // "y proximity" serializes as "y".
        if (!/^y\b/.test(snap)) found.push(`${where}: no snapping for pointer scrolling (${snap})`);
        // A first Tab puts the page in keyboard mode; then focus walks to
        // the links at the foot of the page, as Tab would.
        await page.keyboard.press('Tab');
        for (const selector of ['.profiles a:last-child', 'footer a[href="/sitemap.xml"]']) {
          await page.focus(selector);
          // The page scrolls smoothly to the link; once it is there, a snap
          // would pull it away within moments.
          await page.waitForFunction((sel) => {
            const r = document.querySelector(sel).getBoundingClientRect();
            return r.bottom > 0 && r.top < innerHeight;
          }, selector, { timeout: 5000 }).catch(() => {});
          await scroll_at_rest(page);
          const state = await page.$eval(selector, (a) => {
            const r = a.getBoundingClientRect();
            const s = getComputedStyle(a);
            return { top: r.top, bottom: r.bottom, height: innerHeight, visible: a.matches(':focus-visible'),
              outline: s.outlineStyle, width: parseFloat(s.outlineWidth) };
          });
          if (!state.visible) found.push(`${where}: ${selector} focused without :focus-visible`);
          if (state.outline === 'none' || state.width < 2) found.push(`${where}: ${selector} has no focus ring`);
          if (state.bottom <= 0 || state.top >= state.height) {
            found.push(`${where}: ${selector} out of view (top ${Math.round(state.top)} of ${state.height})`);
          }
        }
      } finally {
        await page.context().close();
      }
    }
  }
  assert.deepEqual(found, []);
});
