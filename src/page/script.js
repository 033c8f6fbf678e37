// The home page script: boot overlay, pointer effects, live clock, render
// counter, typewriter title, code rain and the status grid. Every behaviour
// looks its elements up first and does nothing when they are missing.
(function () {
  'use strict';

  var BOOT_KEY = 'velmora_booted';
  var BOOT_VALUE = 'v6';
  var SOUND_KEY = 'velmora_sound';

  // Storage may be refused (private modes, policies): behave as if empty.
  function load(key) {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  }
  function store(key, value) {
    try { window.localStorage.setItem(key, value); } catch (e) { /* ignored */ }
  }

  // Repeating work runs only while the page is visible, so that a page left
  // in a background tab sends nothing to the server.
  var timers = [];
  function every(fn, period) {
    var timer = { fn: fn, period: period, id: null };
    if (!document.hidden) timer.id = setInterval(fn, period);
    timers.push(timer);
  }
  document.addEventListener('visibilitychange', function () {
    timers.forEach(function (t) {
      if (document.hidden) {
        if (t.id !== null) { clearInterval(t.id); t.id = null; }
      } else if (t.id === null) {
        t.id = setInterval(t.fn, t.period);
      }
    });
  });

  function pad2(n) { return String(n).padStart(2, '0'); }

  // ---- boot overlay ---------------------------------------------------------

  (function boot() {
    var overlay = document.getElementById('boot');
    if (!overlay) return;
    if (load(BOOT_KEY) === BOOT_VALUE) { overlay.remove(); return; }
    var out = document.getElementById('boot-out');
    var skip_button = document.getElementById('boot-skip');

    // Status lines end with their result in the same column.
    function status(label, result) {
      var head = '> ' + label + ' ';
      return head + '.'.repeat(Math.max(3, 50 - head.length)) + ' ' + result;
    }
    var lines = [
      '> velmora-quorix-srv · v0.6.0 · cold boot',
      status('async runtime started', '[OK]'),
      status('http server up', '[OK]'),
      status('page templates compiled at build time', '[OK]'),
      status('embedded assets · binary 8.8 MB', '[OK]'),
      '> 4 json-ld schemas serialized ................... [OK]',
      '> 11 product mockups embedded .................... [OK]',
      '> trilingual content bundle (en · fr · ar) ....... [OK]',
      '> listening on 127.0.0.1:3088 .................... [OK]',
      '> tls handshake (lets-encrypt) ................... [OK]',
      '> server-timing benchmark ........................ 137μs',
      '',
      '> READY · welcome.',
    ];

    var pending = null;   // the timer of the next line
    var skipped = false;

    function leave(delay) {
      setTimeout(function () {
        overlay.remove();
        document.removeEventListener('keydown', on_key);
      }, delay);
    }

    function print(index) {
      var line = document.createElement('div');
      line.className = 'boot-line';
      line.textContent = lines[index];
      if (out) out.appendChild(line);
      if (index + 1 < lines.length) {
        pending = setTimeout(function () { print(index + 1); }, 180 + Math.random() * 80);
        return;
      }
      pending = null;
      store(BOOT_KEY, BOOT_VALUE);
      setTimeout(function () {
        if (skipped) return;
        overlay.classList.add('done');
        leave(500);
      }, 650);
    }

    // Also during the fade-out after the last line: it just goes sooner.
    function skip() {
      if (skipped) return;
      skipped = true;
      if (pending !== null) clearTimeout(pending);
      pending = null;
      overlay.classList.add('done');
      leave(300);
      store(BOOT_KEY, BOOT_VALUE);
    }
    function on_key(e) { if (e.key === 'Escape') skip(); }

    if (skip_button) skip_button.addEventListener('click', skip);
    overlay.addEventListener('click', function (e) { if (e.target === overlay) skip(); });
    document.addEventListener('keydown', on_key);
    pending = setTimeout(function () { print(0); }, 400);
  })();

  // ---- pointer spotlight and portrait parallax ------------------------------

  var portrait = document.querySelector('.portrait-stack');
  document.addEventListener('pointermove', function (e) {
    document.body.style.setProperty('--mx', e.clientX + 'px');
    document.body.style.setProperty('--my', e.clientY + 'px');
    if (!portrait) return;
    var box = portrait.getBoundingClientRect();
    var dx = (e.clientX - (box.left + box.width / 2)) / window.innerWidth;
    var dy = (e.clientY - (box.top + box.height / 2)) / window.innerHeight;
    portrait.style.setProperty('--rx', (dx * 5).toFixed(2) + 'px');
    portrait.style.setProperty('--ry', (dy * 5).toFixed(2) + 'px');
  }, { passive: true });

  // ---- scroll progress ------------------------------------------------------

  var progress = document.querySelector('.progress');
  if (progress) {
    var on_scroll = function () {
      var s = window.scrollY;
      var h = document.documentElement.scrollHeight - window.innerHeight;
      var p = h > 0 ? s / h : 0;
      progress.style.transform = 'scaleX(' + p + ')';
    };
    window.addEventListener('scroll', on_scroll, { passive: true });
    on_scroll();
  }

  // ---- keyboard focus on tall elements --------------------------------------
  // The browser centres a focused element that is taller than the room below
  // the masthead, which leaves its top and the top of its ring out of view.
  // Such an element is brought in by its top instead, once the browser has
  // started its own scroll (the stylesheet's scroll padding keeps it below
  // the masthead).
  document.addEventListener('focusin', function (e) {
    var el = e.target;
    if (!el.matches(':focus-visible')) return;
    var room = window.innerHeight -
      (parseFloat(getComputedStyle(document.documentElement).scrollPaddingTop) || 0);
    if (el.getBoundingClientRect().height <= room) return;
    setTimeout(function () {
      if (document.activeElement === el) el.scrollIntoView({ block: 'start' });
    }, 0);
  });

  // ---- live clock ({{address.city}}, UTC+1 all year) ---------------------------------

  var clock = document.getElementById('local-clock');
  if (clock) {
    var tick = function () {
      var text;
      try {
        text = new Intl.DateTimeFormat('en-GB', {
          hour: '2-digit', minute: '2-digit', second: '2-digit',
          hour12: false, timeZone: '{{address.time_zone}}',
        }).format(new Date());
      } catch (e) {
        var d = new Date(Date.now() + 3600000);
        text = pad2(d.getUTCHours()) + ':' + pad2(d.getUTCMinutes()) + ':' + pad2(d.getUTCSeconds());
      }
      clock.textContent = text;
    };
    tick();
    every(tick, 1000);
  }

  // ---- render-time counter and sparkline ------------------------------------

  var counters = ['render-counter', 'render-counter-hud']
    .map(function (id) { return document.getElementById(id); })
    .filter(function (el) { return el; });
  var sparkline = document.querySelector('#sparkline polyline');
  var history = [];

  function draw_sparkline() {
    if (!sparkline || history.length < 2) return;
    var mn = Math.min.apply(null, history);
    var mx = Math.max.apply(null, history);
    var rng = Math.max(mx - mn, 30);
    var n = history.length;
    var points = history.map(function (v, i) {
      var x = i / (n - 1) * 80;
      var y = 24 - (v - mn) / rng * 18 - 3;
      return x.toFixed(1) + ',' + y.toFixed(1);
    });
    sparkline.setAttribute('points', points.join(' '));
  }

  function poll() {
    fetch('/?_=' + Date.now(), { method: 'HEAD', cache: 'no-store' }).then(function (response) {
      var match = /dur=([\d.]+)/.exec(response.headers.get('server-timing') || '');
      if (!match) return;
      var us = Math.round(parseFloat(match[1]) * 1000);
      if (!isFinite(us)) return;
      counters.forEach(function (el) {
        el.textContent = String(us);
        el.classList.add('flash');
      });
      setTimeout(function () {
        counters.forEach(function (el) { el.classList.remove('flash'); });
      }, 400);
      history.push(us);
      if (history.length > 20) history.shift();
      draw_sparkline();
    }).catch(function () { /* the next poll tries again */ });
  }
  if (counters.length || sparkline) {
    poll();
    every(poll, 2500);
  }

  // ---- card tilt ------------------------------------------------------------

  if (window.matchMedia && window.matchMedia('(hover: hover)').matches) {
    document.querySelectorAll('.sol-card').forEach(function (card) {
      card.addEventListener('pointermove', function (e) {
        var box = card.getBoundingClientRect();
        var x = (e.clientX - box.left) / box.width;
        var y = (e.clientY - box.top) / box.height;
        var rx = (0.5 - y) * 8;
        var ry = (x - 0.5) * 8;
        card.style.transform = 'perspective(1200px) rotateX(' + rx.toFixed(2) + 'deg) rotateY(' +
          ry.toFixed(2) + 'deg) translateY(-6px)';
        card.style.setProperty('--glow-x', Math.round(x * 100) + '%');
        card.style.setProperty('--glow-y', Math.round(y * 100) + '%');
      }, { passive: true });
      card.addEventListener('pointerleave', function () { card.style.transform = ''; });
    });
  }

  // ---- portrait glitch ------------------------------------------------------

  if (portrait) {
    var glitch = function () {
      portrait.classList.add('glitching');
      setTimeout(function () { portrait.classList.remove('glitching'); }, 180);
      setTimeout(glitch, 6000 + Math.random() * 6000);
    };
    setTimeout(glitch, 3000);
  }

  // ---- typewriter title and typing sound ------------------------------------

  var audio = null;      // the audio context once prepared
  var noise = null;      // 60 ms of white noise
  var sound_on = load(SOUND_KEY) === 'on';

  function prepare_audio() {
    if (audio) return Promise.resolve(audio);
    try {
      var Context = window.AudioContext || window.webkitAudioContext;
      var ctx = new Context();
      var length = Math.floor(ctx.sampleRate * 0.06);
      var buffer = ctx.createBuffer(1, length, ctx.sampleRate);
      var data = buffer.getChannelData(0);
      for (var i = 0; i < length; i++) data[i] = Math.random() * 2 - 1;
      audio = ctx;
      noise = buffer;
      if (ctx.state === 'suspended') return ctx.resume().then(function () { return ctx; });
      return Promise.resolve(ctx);
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function envelope(gain, t, start, end, until) {
    gain.gain.setValueAtTime(start, t);
    gain.gain.exponentialRampToValueAtTime(end, until);
  }

  function click() {
    if (!sound_on || !audio || !noise || audio.state !== 'running') return;
    try {
      var t = audio.currentTime;
      var p = 0.92 + Math.random() * 0.16;
      var out = audio.destination;

      var snap = audio.createBufferSource();
      snap.buffer = noise;
      snap.playbackRate.value = p;
      var band = audio.createBiquadFilter();
      band.type = 'bandpass';
      band.frequency.value = 4800 + Math.random() * 1500;
      band.Q.value = 1.5;
      var snap_gain = audio.createGain();
      envelope(snap_gain, t, 0.45, 0.001, t + 0.014);
      snap.connect(band).connect(snap_gain).connect(out);
      snap.start(t);
      snap.stop(t + 0.02);

      var thump = audio.createOscillator();
      thump.type = 'sine';
      thump.frequency.setValueAtTime(220 * p, t);
      thump.frequency.exponentialRampToValueAtTime(45, t + 0.06);
      var thump_gain = audio.createGain();
      envelope(thump_gain, t, 0.32, 0.0008, t + 0.085);
      thump.connect(thump_gain).connect(out);
      thump.start(t);
      thump.stop(t + 0.1);

      var tick_osc = audio.createOscillator();
      tick_osc.type = 'square';
      tick_osc.frequency.value = 1600 + Math.random() * 300;
      var tick_gain = audio.createGain();
      envelope(tick_gain, t, 0.08, 0.0005, t + 0.012);
      tick_osc.connect(tick_gain).connect(out);
      tick_osc.start(t);
      tick_osc.stop(t + 0.018);

      var release = audio.createBufferSource();
      release.buffer = noise;
      release.playbackRate.value = p * 1.2;
      var high = audio.createBiquadFilter();
      high.type = 'highpass';
      high.frequency.value = 6500;
      var release_gain = audio.createGain();
      release_gain.gain.setValueAtTime(0, t);
      envelope(release_gain, t + 0.008, 0.12, 0.0005, t + 0.022);
      release.connect(high).connect(release_gain).connect(out);
      release.start(t + 0.008);
      release.stop(t + 0.025);
    } catch (e) { /* a missing click is harmless */ }
  }

  var title = document.getElementById('hero-h1');
  var typing_run = 0;  // a new run supersedes the one still typing

  function type_title() {
    var run_id = ++typing_run;
    var source = document.createElement('div');
    source.innerHTML = title.getAttribute('data-text') || '';
    var chars = [];
    (function walk(node, tag) {
      node.childNodes.forEach(function (child) {
        if (child.nodeType === Node.TEXT_NODE) {
          Array.from(child.nodeValue).forEach(function (ch) { chars.push({ ch: ch, tag: tag }); });
        } else if (child.nodeType === Node.ELEMENT_NODE) {
          walk(child, child.tagName.toLowerCase());
        }
      });
    })(source, null);

    // The whole title is laid out at once, each character hidden until it is
    // typed: typing reveals text where it will stay, so no word moves and
    // nothing below the title shifts. The caret takes no room of its own
    // (the sheet places it out of the flow) and is made anew at each key,
    // so it never counts as a moving part of the page either.
    var keys = [];
    var em_run = null;
    var laid_out = document.createDocumentFragment();
    chars.forEach(function (c) {
      var key = document.createElement('span');
      key.className = 'key';
      key.textContent = c.ch;
      if (c.tag === 'em') {
        if (!em_run) {
          em_run = document.createElement('em');
          laid_out.appendChild(em_run);
        }
        em_run.appendChild(key);
      } else {
        laid_out.appendChild(key);
        em_run = null;
      }
      keys.push(key);
    });
    title.replaceChildren(laid_out);
    var caret = null;
    function place_caret(index) {
      if (caret) caret.remove();
      caret = document.createElement('span');
      caret.className = 'caret';
      caret.textContent = '_';
      if (index < keys.length) keys[index].parentNode.insertBefore(caret, keys[index]);
      else title.appendChild(caret);
    }
    place_caret(0);

    // Once typed, the title is plain text and em runs again, as written.
    function settle() {
      var plain = document.createDocumentFragment();
      var run = null;
      var run_tag = undefined;
      chars.forEach(function (c) {
        var tag = c.tag === 'em' ? 'em' : null;
        if (!run || tag !== run_tag) {
          run_tag = tag;
          run = document.createTextNode('');
          if (tag) {
            var em = document.createElement('em');
            em.appendChild(run);
            plain.appendChild(em);
          } else {
            plain.appendChild(run);
          }
        }
        run.appendData(c.ch);
      });
      title.replaceChildren(plain);
    }

    var index = 0;
    function next() {
      if (run_id !== typing_run) return;
      if (index >= chars.length) { settle(); return; }
      var c = chars[index];
      keys[index].classList.add('on');
      index++;
      place_caret(index);
      if (c.ch.trim() !== '') click();
      setTimeout(next, 38 + Math.random() * 22);
    }
    setTimeout(next, 100);
  }

  if (title) {
    // The title keeps the height of its whole text while it is typed. Taken
    // from the first layout (the stylesheet's fallback faces for the title
    // have the web faces' metrics, so that height is the final one), and
    // again when the width changes the lines: a height held from a wider
    // window would leave a gap under a title that now wraps less.
    var hold_title_height = function () {
      title.style.minHeight = '';
      title.style.minHeight = title.getBoundingClientRect().height + 'px';
    };
    hold_title_height();
    type_title();
    var title_width = window.innerWidth;
    window.addEventListener('resize', function () {
      if (window.innerWidth === title_width) return;  // a toolbar showing or hiding
      title_width = window.innerWidth;
      hold_title_height();
    }, { passive: true });
  }

  var sound_toggle = document.getElementById('sound-toggle');
  if (sound_toggle) {
    var label = function () {
      sound_toggle.textContent = '[ SOUND ' + (sound_on ? 'ON' : 'OFF') + ' ]';
    };
    label();
    sound_toggle.addEventListener('click', function () {
      sound_on = !sound_on;
      store(SOUND_KEY, sound_on ? 'on' : 'off');
      label();
      if (!sound_on) return;
      prepare_audio().then(function (ctx) {
        if (ctx.state !== 'running') return;
        click();
        if (title) type_title();
      }).catch(function () { /* the switch stays on, silently */ });
    });
  }

  // ---- live status grid -----------------------------------------------------

  var SITES = [
    ['ledger.{{origins.company_host}}', 'LEDGER'],
    ['{{products.souk_pilot_host}}', 'SOUK PILOT'],
    ['{{products.medina_maps_host}}', 'MEDINA MAPS'],
    ['tessera.{{origins.company_host}}', 'TESSERA'],
    ['{{products.kasbah_pay_host}}', 'KASBAH PAY'],
    ['oasis.{{origins.company_host}}', 'OASIS'],
    ['{{products.nakhla_learn_host}}', 'NAKHLA'],
    ['{{products.sahel_grid_host}}', 'SAHEL GRID'],
    ['qalam.{{origins.company_host}}', 'QALAM'],
    ['{{links.code_host}}', 'GIT'],
  ];
  var grid = document.getElementById('infra-status');
  if (grid) {
    var tiles = SITES.map(function (site, i) {
      var tile = document.createElement('a');
      tile.className = 'ist';
      tile.target = '_blank';
      tile.rel = 'noopener';
      tile.href = 'https://' + site[0];
      tile.setAttribute('data-i', String(i));
      var dot = document.createElement('span');
      dot.className = 'ist-dot pending';
      var name = document.createElement('span');
      name.className = 'ist-name';
      name.textContent = site[1];
      var ms = document.createElement('span');
      ms.className = 'ist-ms';
      ms.setAttribute('data-ms', '');
      tile.append(dot, name, ms);
      grid.appendChild(tile);
      return { dot: dot, ms: ms };
    });

    var show = function (tile, up, elapsed) {
      tile.dot.classList.remove('pending', 'up', 'down');
      tile.dot.classList.add(up ? 'up' : 'down');
      tile.ms.textContent = up ? elapsed + 'ms' : 'down';
    };
    // Any answer, even an error page, means the host is up; a network
    // failure (no such host, connection refused or reset) or 5 s of silence
    // means down. A cross-origin request without CORS resolves, opaque, for
    // every answer and rejects only when no answer came; an image probe
    // cannot tell the two apart, since it fails alike for both.
    var probe = function (host, tile) {
      var start = performance.now();
      var settled = false;
      var abort = window.AbortController ? new AbortController() : null;
      var finish = function (up) {
        if (settled) return;
        settled = true;
        clearTimeout(timeout);
        show(tile, up, Math.round(performance.now() - start));
      };
      var timeout = setTimeout(function () {
        finish(false);
        if (abort) abort.abort();
      }, 5000);
      fetch('https://' + host + '/favicon.ico?_=' + Date.now(), {
        mode: 'no-cors',
        cache: 'no-store',
        credentials: 'omit',
        referrerPolicy: 'no-referrer',
        signal: abort ? abort.signal : undefined,
      }).then(function () { finish(true); }, function () { finish(false); });
    };
    var probe_all = function () {
      SITES.forEach(function (site, i) { probe(site[0], tiles[i]); });
    };
    probe_all();
    every(probe_all, 30000);
  }

  // ---- code rain on idle ----------------------------------------------------

  var canvas = document.getElementById('rain');
  if (portrait && canvas && portrait.contains(canvas) && canvas.getContext) {
    var WORDS = [
      '{{person.given_name_capitals}}', '{{person.family_name_capitals}}', 'QUORIX', 'LEDGER', 'SOUK', 'MEDINA', 'TESSERA',
      'KASBAH', 'OASIS', 'NAKHLA', 'SAHEL', 'QALAM', 'ALGIERS', 'ORAN',
      'MAGHREB', 'ATLAS', 'CPP20', 'ASIO', 'HTTP', 'GZIP', 'JSONLD',
    ];
    var SYMBOLS = '{}[]<>/=>;:.0123456789';  // each one a word of one character
    var CELL = 14;
    var ctx2d = canvas.getContext('2d');
    var columns = [];
    var raining = false;
    var frame = null;
    var width = 0;
    var height = 0;

    var setup = function () {
      var d = Math.min(window.devicePixelRatio || 1, 2);
      width = canvas.clientWidth;
      height = canvas.clientHeight;
      canvas.width = Math.round(width * d);
      canvas.height = Math.round(height * d);
      ctx2d.setTransform(d, 0, 0, d, 0, 0);
      ctx2d.font = "14px 'JetBrains Mono', monospace";
      columns = [];
      for (var i = 0; i < Math.floor(width / CELL); i++) {
        columns.push({ y: -Math.random() * height, word: null, at: 0 });
      }
    };
    var draw = function () {
      ctx2d.fillStyle = 'rgba(0,0,0,0.10)';
      ctx2d.fillRect(0, 0, width, height);
      columns.forEach(function (col, i) {
        if (!col.word || col.at >= col.word.length) {
          col.word = Math.random() < 0.55
            ? WORDS[Math.floor(Math.random() * WORDS.length)]
            : SYMBOLS.charAt(Math.floor(Math.random() * SYMBOLS.length));
          col.at = 0;
        }
        var ch = col.word.charAt(col.at) || '·';
        ctx2d.fillStyle = col.y < 24 ? 'rgba(244,217,122,1)' : 'rgba(212,175,55,0.7)';
        ctx2d.fillText(ch, i * CELL, col.y);
        col.y += CELL;
        col.at += 1;
        if (col.y > height + 30) col.y = -Math.random() * 100;
      });
      if (raining) frame = requestAnimationFrame(draw);
    };
    var start_rain = function () {
      if (raining) return;
      raining = true;
      canvas.style.opacity = '1';
      draw();
    };
    var stop_rain = function () {
      raining = false;
      canvas.style.opacity = '0';
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
    };

    setup();
    window.addEventListener('resize', setup, { passive: true });
    var last_move = Date.now();
    document.addEventListener('pointermove', function () {
      last_move = Date.now();
      stop_rain();
    }, { passive: true });
    every(function () {
      if (Date.now() - last_move > 5000 && !raining) start_rain();
    }, 800);
  }

  // ---- video thumbnails ---------------------------------------------------

  // Thumbnails come from the video host; when it cannot be reached the frame
  // shows its own designed ground instead of a broken image. Failures before
  // this script ran are found by their state, later ones by their event.
  var broken = function (img) { img.classList.add('broken'); };
  document.querySelectorAll('.vid-thumb img, .tv-vid img, .rec-vid img').forEach(function (img) {
    if (img.complete && img.naturalWidth === 0 && img.getAttribute('src')) broken(img);
    img.addEventListener('error', function () { broken(img); });
    img.addEventListener('load', function () { img.classList.remove('broken'); });
  });
})();
