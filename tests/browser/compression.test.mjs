// Chromium decodes the compressed page: the answers spliced from segments
// compressed once (gzip and Brotli) must be the page, byte for byte apart
// from its three per-request fields, as the browser itself reads them.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { BASE_URL, launch_browser, new_context } from './support.mjs';

// The previous render time (twice) and this render's badge, whose unit
// follows the number in the page's language.
const FIELDS = /(id="render-counter-hud">|id="render-counter">|<strong>)([0-9]+|—)(<|[^<0-9]+<\/strong>)/g;
const masked = (html) => {
  const out = html.replace(FIELDS, '$1N$3');
  assert.equal((html.match(FIELDS) || []).length, 3, "the page's fields moved");
  return out;
};

let browser;
before(async () => { browser = await launch_browser(); });
after(async () => { await browser?.close(); });

// The page as Chromium received and decoded it, once the answer comes
// spliced (it then states its length; a streamed answer would not).
async function decoded_page(encoding, query) {
  const context = await new_context(browser, {
    javaScriptEnabled: false,
    extraHTTPHeaders: { 'accept-encoding': encoding || 'identity' },
  });
  try {
    const page = await context.newPage();
    for (let attempt = 0; attempt < 50; attempt++) {
      const response = await page.goto(BASE_URL + '/' + query, { waitUntil: 'load' });
      const headers = await response.allHeaders();
      assert.equal(response.status(), 200);
      assert.equal(headers['content-encoding'], encoding || undefined);
      if (!encoding || headers['content-length']) return (await response.body()).toString('utf8');
    }
    throw new Error(`no spliced ${encoding} page came`);
  } finally {
    await context.close();
  }
}

for (const query of ['', '?lang=ar']) {
  for (const encoding of ['br', 'gzip']) {
    test(`the ${encoding} page decodes in Chromium to the page (${query || 'en'})`, async () => {
      const plain = await decoded_page(null, query);
      const got = await decoded_page(encoding, query);
      assert.equal(masked(got), masked(plain));
    });
  }
}
