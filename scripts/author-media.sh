#!/usr/bin/env bash
# Authors every media file of the site from scratch: brand marks, the portrait,
# the event photographs, the partner plates, the product screenshots and the
# spoken introduction. Nothing is downloaded; everything is drawn as SVG (awk
# writes the repetitive parts), rendered with librsvg, finished with
# ImageMagick/pngquant, and the audio is synthesised with espeak-ng + sox + lame.
#
# Usage: scripts/author-media.sh [part ...]
#   parts: brand portrait events partners products audio key (default: all)
# Re-running rewrites the same files; with the same Debian packages the output
# is byte-for-byte identical (every random choice comes from a fixed seed).
set -euo pipefail
export LC_ALL=C.UTF-8

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ASSETS="$ROOT/assets"
IMG="$ASSETS/img"
PARTS=("$@")
[ ${#PARTS[@]} -eq 0 ] && PARTS=(brand portrait events partners products audio key)
want() { local p; for p in "${PARTS[@]}"; do [ "$p" = "$1" ] && return 0; done; return 1; }

# ---------------------------------------------------------------- tools
# /usr/bin/convert is ImageMagick's own binary; anything earlier on PATH may be
# a wrapper, so the script always names it directly.
IM=/usr/bin/convert
install_missing() {
  local need=() pkg
  [ -x "$IM" ] || need+=(imagemagick)
  command -v rsvg-convert >/dev/null || need+=(librsvg2-bin)
  command -v pngquant >/dev/null || need+=(pngquant)
  command -v espeak-ng >/dev/null || need+=(espeak-ng)
  command -v sox >/dev/null || need+=(sox)
  command -v lame >/dev/null || need+=(lame)
  for pkg in fonts-dejavu-core fonts-inter fonts-jetbrains-mono fonts-ebgaramond fonts-noto-core; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need+=("$pkg")
  done
  [ ${#need[@]} -eq 0 ] && return 0
  echo "installing: ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y --no-install-recommends "${need[@]}" >/dev/null \
    || { apt-get update -qq && apt-get install -y --no-install-recommends "${need[@]}" >/dev/null; }
  fc-cache -f >/dev/null 2>&1 || true
}
install_missing

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# JPEG finish shared by every photograph and screenshot: 4:2:0, quality 82,
# progressive, no metadata. The last argument is the output file.
jpeg_out() {
  local out=${!#}
  "$IM" "${@:1:$#-1}" -sampling-factor 4:2:0 -quality 82 -interlace Plane -strip "$out"
}

# ---------------------------------------------------------------- awk library
cat > "$WORK/common.awk" <<'AWK'
# deterministic helpers shared by the generators
function rnd() { _s = (_s * 16807) % 2147483647; return _s / 2147483647 }
function rr(a, b) { return a + (b - a) * rnd() }
function hv(c) { return index("0123456789abcdef", tolower(c)) - 1 }
function comp(h, i) { h = substr(h, 2); return hv(substr(h, 2*i-1, 1)) * 16 + hv(substr(h, 2*i, 1)) }
function clamp(v) { return v < 0 ? 0 : (v > 255 ? 255 : v) }
function mix(a, b, t,   r, g, bl) {
  r = comp(a,1) + (comp(b,1) - comp(a,1)) * t
  g = comp(a,2) + (comp(b,2) - comp(a,2)) * t
  bl = comp(a,3) + (comp(b,3) - comp(a,3)) * t
  return sprintf("#%02x%02x%02x", clamp(int(r+.5)), clamp(int(g+.5)), clamp(int(bl+.5)))
}
function f(v) { return sprintf("%.1f", v) }
AWK

# ---------------------------------------------------------------- brand marks
make_brand() {
  local d="$IMG/brand"; mkdir -p "$d"
  # Wordmark strokes (QUORIX) and the small SYSTEMS line, drawn as paths so the
  # logo needs no font.
  local wm='<path d="M98 28a14 14 0 1 1-28 0a14 14 0 1 1 28 0M90 36l8.5 9M112 14v16a11 11 0 0 0 22 0V14M176 28a14 14 0 1 1-28 0a14 14 0 1 1 28 0M190 42V14h11a7.5 7.5 0 0 1 0 15h-11M200 29l10 13M224 14v28M238 14l22 28M260 14l-22 28"/>'
  local sy='<path d="M78 50.5c-.6-1-1.8-1.5-3-1.5c-1.9 0-3.1 1-3.1 2.3c0 3.2 6.3 1.6 6.3 4.8c0 1.4-1.3 2.4-3.3 2.4c-1.4 0-2.6-.6-3.4-1.6M84 49l3.5 4.6L91 49M87.5 53.6V59M103 50.5c-.6-1-1.8-1.5-3-1.5c-1.9 0-3.1 1-3.1 2.3c0 3.2 6.3 1.6 6.3 4.8c0 1.4-1.3 2.4-3.3 2.4c-1.4 0-2.6-.6-3.4-1.6M108 49h7.5M111.75 49v10M127 49h-6v10h6M121 54h5M132 59V49l4 6l4-6v10M154 50.5c-.6-1-1.8-1.5-3-1.5c-1.9 0-3.1 1-3.1 2.3c0 3.2 6.3 1.6 6.3 4.8c0 1.4-1.3 2.4-3.3 2.4c-1.4 0-2.6-.6-3.4-1.6"/>'
  logo() { # file, wordmark colour, title suffix
    cat > "$1" <<EOF
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 268 64" width="268" height="64" role="img" aria-labelledby="t">
<title id="t">{{company.name}}$3</title>
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#e6c98a"/><stop offset=".55" stop-color="#c9a45c"/><stop offset="1" stop-color="#a8843f"/></linearGradient></defs>
<g fill="none" stroke="url(#g)" stroke-linecap="round" stroke-width="5"><circle cx="28" cy="30" r="18"/><path d="M37 39l10.5 10.5"/></g>
<circle cx="28" cy="30" r="3.5" fill="#c9a45c"/>
<g fill="none" stroke="$2" stroke-width="3" stroke-linecap="round" stroke-linejoin="round">$wm</g>
<g fill="none" stroke="#c9a45c" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round" transform="translate(-2 0)">$sy</g>
<path d="M166 54h94" stroke="#c9a45c" stroke-width="1.2" opacity=".6"/>
</svg>
EOF
  }
  logo "$d/quorix-logo.svg" '#141416' ''
  logo "$d/quorix-logo-inverse.svg" '#f3efe6' ' (inverse)'
  cat > "$d/quorix-mark.svg" <<'EOF'
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64" role="img" aria-labelledby="t">
<title id="t">{{company.name}} mark</title>
<defs>
<linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#e6c98a"/><stop offset=".55" stop-color="#c9a45c"/><stop offset="1" stop-color="#a8843f"/></linearGradient>
<radialGradient id="b" cx=".3" cy=".25" r=".9"><stop offset="0" stop-color="#1d1c1a"/><stop offset="1" stop-color="#0a0a0b"/></radialGradient>
</defs>
<rect x=".5" y=".5" width="63" height="63" rx="14" fill="url(#b)" stroke="#c9a45c" stroke-opacity=".35"/>
<g fill="none" stroke="url(#g)" stroke-linecap="round" stroke-width="4.5"><circle cx="30" cy="30" r="15"/><path d="M37.5 37.5l9 9"/></g>
<circle cx="30" cy="30" r="3" fill="#e6c98a"/>
</svg>
EOF
  cat > "$d/quorix-mark-flat.svg" <<'EOF'
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64" role="img" aria-labelledby="t">
<title id="t">{{company.name}} mark (flat)</title>
<g fill="none" stroke="#c9a45c" stroke-linecap="round" stroke-width="5.5"><circle cx="30" cy="30" r="19"/><path d="M40 40l12 12"/></g>
<circle cx="30" cy="30" r="4" fill="#c9a45c"/>
</svg>
EOF
}

# ---------------------------------------------------------------- portrait
# An illustrated head-and-shoulders avatar (not a photograph of anyone):
# split lighting, gold rim light, halo and dot screen on near-black.
make_portrait() {
  cat > "$WORK/portrait.svg" <<'EOF'
<svg xmlns="http://www.w3.org/2000/svg" width="640" height="640" viewBox="0 0 640 640">
<defs>
<radialGradient id="glow" cx=".5" cy=".4" r=".55"><stop offset="0" stop-color="#c9a45c" stop-opacity=".5"/><stop offset=".5" stop-color="#7a5d2c" stop-opacity=".18"/><stop offset="1" stop-color="#0a0a0b" stop-opacity="0"/></radialGradient>
<linearGradient id="light" x1="0" y1="0" x2="1" y2="0"><stop offset=".2" stop-color="#f4d28f" stop-opacity=".35"/><stop offset=".48" stop-color="#f4d28f" stop-opacity="0"/><stop offset=".56" stop-color="#000" stop-opacity="0"/><stop offset=".85" stop-color="#000" stop-opacity=".6"/></linearGradient>
<linearGradient id="fade" x1="0" y1="0" x2="0" y2="1"><stop offset=".62" stop-color="#0a0a0b" stop-opacity="0"/><stop offset="1" stop-color="#0a0a0b" stop-opacity=".9"/></linearGradient>
<pattern id="dots" width="12" height="12" patternUnits="userSpaceOnUse"><circle cx="6" cy="6" r="1.1" fill="#c9a45c"/></pattern>
<filter id="soft"><feGaussianBlur stdDeviation="2.2"/></filter>
<path id="face" d="M240 250C238 300 250 350 285 378C300 390 340 390 355 378C390 350 402 300 400 250C400 190 370 160 320 160C270 160 240 190 240 250Z"/>
<path id="neck" d="M288 350H352L358 420L320 458L282 420Z"/>
<path id="body" d="M66 640C70 590 80 535 98 500C122 452 200 432 262 416L320 448L378 416C440 432 518 452 542 500C560 535 570 590 574 640Z"/>
<path id="hair" d="M236 255C226 190 248 134 308 124C350 118 398 136 406 188C411 215 406 240 402 255C398 228 392 210 380 198C352 186 300 190 262 202C250 216 244 234 236 255Z"/>
<clipPath id="fig"><use href="#face"/><use href="#neck"/><use href="#body"/><path d="M236 255C226 190 248 134 308 124C350 118 398 136 406 188C411 215 406 240 402 255Z"/><ellipse cx="238" cy="282" rx="13" ry="25"/><ellipse cx="402" cy="282" rx="13" ry="25"/></clipPath>
</defs>
<rect width="640" height="640" fill="#0a0a0b"/>
<rect width="640" height="640" fill="url(#glow)"/>
<rect width="640" height="640" fill="url(#dots)" opacity=".1"/>
<g fill="none" stroke="#c9a45c">
<circle cx="320" cy="270" r="196" stroke-width="1.5" opacity=".55"/>
<circle cx="320" cy="270" r="230" stroke-width="1" opacity=".25" stroke-dasharray="2 8"/>
<path d="M92 270H140M500 270H548M320 40V62" stroke-width="1.5" opacity=".6"/>
</g>
<use href="#body" fill="#17171a"/>
<use href="#neck" fill="#8e5e40"/>
<path d="M296 452L320 458L344 452L338 640H302Z" fill="#e9e2d3"/>
<path d="M262 416L298 466L280 488L314 640H212L226 470Z" fill="#0e0e10" stroke="#3a3222" stroke-width="1.5"/>
<path d="M378 416L342 466L360 488L326 640H428L414 470Z" fill="#0e0e10" stroke="#3a3222" stroke-width="1.5"/>
<path d="M280 408L320 458L304 476L268 424Z" fill="#f3efe6"/>
<path d="M360 408L320 458L336 476L372 424Z" fill="#d9d2c2"/>
<ellipse cx="238" cy="282" rx="13" ry="25" fill="#a06c4b"/>
<ellipse cx="402" cy="282" rx="13" ry="25" fill="#a06c4b"/>
<use href="#face" fill="#b27a55"/>
<path d="M322 268C321 288 317 303 309 314C317 321 330 322 337 315" fill="none" stroke="#7e5038" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>
<path d="M242 285C245 335 262 370 290 385C305 395 335 395 350 385C378 370 395 335 398 285C392 310 382 328 366 334C352 326 336 322 320 326C304 322 288 326 274 334C258 328 248 310 242 285Z" fill="#1d1613"/>
<path d="M303 350C313 345 327 345 337 350C327 357 313 357 303 350Z" fill="#7a4a3a"/>
<use href="#hair" fill="#1b1512"/>
<path d="M262 170C285 148 320 140 352 146M252 196C276 172 318 162 362 166M300 132C330 128 370 138 390 160" fill="none" stroke="#4a3b2a" stroke-width="2" stroke-linecap="round" opacity=".7"/>
<path d="M268 254C279 245 294 245 305 251M335 251C346 245 361 245 372 254" fill="none" stroke="#1b1512" stroke-width="6.5" stroke-linecap="round"/>
<path d="M272 270C280 263 293 263 301 270C293 275 280 275 272 270ZM339 270C347 263 360 263 368 270C360 275 347 275 339 270Z" fill="#16110f"/>
<circle cx="290" cy="268" r="1.6" fill="#f3efe6" opacity=".8"/><circle cx="357" cy="268" r="1.6" fill="#f3efe6" opacity=".8"/>
<g clip-path="url(#fig)"><rect width="640" height="640" fill="url(#light)"/></g>
<g clip-path="url(#fig)" filter="url(#soft)"><path d="M240 250C238 300 250 350 285 378M236 255C226 190 248 134 308 124M66 640C70 590 80 535 98 500C122 452 200 432 262 416" fill="none" stroke="#e6c98a" stroke-width="7"/></g>
<rect width="640" height="640" fill="url(#fade)"/>
</svg>
EOF
  rsvg-convert "$WORK/portrait.svg" -o "$WORK/portrait.png"
  jpeg_out "$WORK/portrait.png" \
    \( -size 640x640 xc:gray50 -seed 640 -attenuate 0.35 +noise Gaussian -colorspace Gray \) \
    -compose overlay -composite "$IMG/portrait.jpg"
}

# ---------------------------------------------------------------- event photographs
cat > "$WORK/scene.awk" <<'AWK'
# Event photograph: a stage, a screen with the event's name, lights, haze,
# an audience in silhouette and out-of-focus highlights.
# Variables: W H seed kind c1 c2 c3 title subt screenx
function person(x, yb, h, fill, rim, arm, rimside,   s) {
  # standing figure, unit height, feet at origin
  # the figure faces the screen: mirrored when it stands to the right of it,
  # and the rim light falls on the side that faces the screen
  printf "<g transform=\"translate(%s %s) scale(%s %s)\">", f(x), f(yb), sprintf("%.2f", rimside > 0 ? -h : h), sprintf("%.2f", h)
  s = "M-.03-.86L.03-.86L.035-.83C.09-.82.125-.8.13-.76L.15-.52L.125-.5L.11-.7L.1-.5L.075-.02L.1 0L.02 0L.015-.45L-.015-.45L-.02 0L-.1 0L-.075-.02L-.1-.5L-.11-.7L-.125-.5L-.15-.52L-.13-.76C-.125-.8-.09-.82-.035-.83Z"
  printf "<g fill=\"%s\" opacity=\".85\"><circle cy=\"-.925\" r=\".07\"/><path d=\"%s\"/></g>", rim, s
  printf "<g fill=\"%s\" transform=\"translate(-.013 .006)\">", fill; printf "<circle cy=\"-.925\" r=\".07\"/><path d=\"%s\"/></g>", s
  if (arm) printf "<path d=\"M.12-.74L.2-.6L.27-.69\" fill=\"none\" stroke=\"%s\" stroke-width=\".05\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>", fill
  printf "</g>\n"
}
function seated(x, yb, h, fill, rim, chair,   t) {
  # figure sitting on a stool, facing the audience
  printf "<g transform=\"translate(%s %s) scale(%s)\">", f(x), f(yb), sprintf("%.2f", h)
  printf "<path d=\"M-.17-.36h.34v.04h-.34zM-.14-.32h.025v.32h-.025zM.115-.32h.025v.32h-.025z\" fill=\"%s\"/>", chair
  t = "M-.17-.44C-.18-.66-.16-.75-.05-.78h.1C.16-.75.18-.66.17-.44L.2-.38L.12 0H.05L.06-.3H-.06L-.05 0H-.12L-.2-.38Z"
  printf "<g fill=\"%s\" opacity=\".7\"><circle cy=\"-.9\" r=\".085\"/><path d=\"%s\"/></g>", rim, t
  printf "<g fill=\"%s\" transform=\"translate(.008 .012)\"><circle cy=\"-.9\" r=\".085\"/><path d=\"%s\"/></g>", fill, t
  printf "</g>\n"
}
function head(x, y, r, fill, rim, kind, lit,   d, h, tl) {
  # audience member seen from behind: head and shoulders
  tl = rr(-7, 7)
  d = sprintf("M%s %sC%s %s %s %s %s %sL%s %sC%s %s %s %s %s %sZ", \
      f(x-2.5*r), f(y+4.5*r), f(x-2.6*r), f(y+1.7*r), f(x-1.8*r), f(y+1.2*r), f(x-.6*r), f(y+.95*r), \
      f(x+.6*r), f(y+.95*r), f(x+1.8*r), f(y+1.2*r), f(x+2.6*r), f(y+1.7*r), f(x+2.5*r), f(y+4.5*r))
  if (kind == 1) h = sprintf("<ellipse cx=\"%s\" cy=\"%s\" rx=\"%s\" ry=\"%s\"/><circle cx=\"%s\" cy=\"%s\" r=\"%s\"/>", f(x), f(y), f(r), f(r*1.12), f(x+.2*r), f(y-1.05*r), f(r*.45))
  else if (kind == 2) h = sprintf("<path d=\"M%s %sC%s %s %s %s %s %sC%s %s %s %s %s %sZ\"/>", f(x-1.25*r), f(y+1.4*r), f(x-1.35*r), f(y-1.5*r), f(x+1.35*r), f(y-1.5*r), f(x+1.25*r), f(y+1.4*r), f(x+.6*r), f(y+1.9*r), f(x-.6*r), f(y+1.9*r), f(x-1.25*r), f(y+1.4*r))
  else if (kind == 3) h = sprintf("<ellipse cx=\"%s\" cy=\"%s\" rx=\"%s\" ry=\"%s\"/><ellipse cx=\"%s\" cy=\"%s\" rx=\"%s\" ry=\"%s\"/>", f(x), f(y), f(r*1.15), f(r*1.2), f(x), f(y+1.2*r), f(r*1.1), f(r*.9))
  else h = sprintf("<ellipse cx=\"%s\" cy=\"%s\" rx=\"%s\" ry=\"%s\"/><rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/>", f(x), f(y), f(r), f(r*1.14), f(x-.45*r), f(y+.5*r), f(.9*r), f(.6*r))
  printf "<g transform=\"rotate(%s %s %s)\">", f(tl), f(x), f(y+3*r)
  if (lit > 0) printf "<g fill=\"%s\" opacity=\"%.2f\"><path d=\"%s\"/>%s</g>", rim, lit, d, h
  printf "<g fill=\"%s\" transform=\"translate(%s %s)\"><path d=\"%s\"/>%s</g></g>\n", fill, f(r*.06), f(r*.09), d, h
}
BEGIN {
  _s = seed + 7; for (i = 0; i < 5; i++) rnd()
  s = (W < H ? W : H) / 900
  printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n", W, H, W, H
  if (screenx == "") screenx = .5
  tall = H > W
  sw = W * (tall ? .78 : (W < 1.2 * H ? .62 : .44)); sh = sw * 9 / 16
  scx = W * screenx; sy = H * (tall ? .14 : .12)
  floory = sy + sh + H * .05          # back of the stage floor
  stagey = floory + H * (tall ? .1 : .12)   # front edge of the stage
  printf "<defs>"
  printf "<radialGradient id=\"bg\" cx=\"%.3f\" cy=\"%.3f\" r=\".8\"><stop offset=\"0\" stop-color=\"%s\"/><stop offset=\".45\" stop-color=\"%s\"/><stop offset=\"1\" stop-color=\"#020203\"/></radialGradient>", screenx, (sy + sh / 2) / H, mix("#000000", c1, .24), mix("#000000", c1, .08)
  printf "<linearGradient id=\"scr\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\"><stop offset=\"0\" stop-color=\"%s\"/><stop offset=\".6\" stop-color=\"%s\"/><stop offset=\"1\" stop-color=\"%s\"/></linearGradient><radialGradient id=\"scg\" cx=\".85\" cy=\".2\" r=\".9\"><stop offset=\"0\" stop-color=\"%s\" stop-opacity=\".6\"/><stop offset=\"1\" stop-color=\"%s\" stop-opacity=\"0\"/></radialGradient>", mix(c3, "#000000", .82), mix(c3, "#000000", .68), mix(c1, "#000000", .5), c3, c3
  printf "<linearGradient id=\"beamA\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\"%s\" stop-opacity=\".85\"/><stop offset=\"1\" stop-color=\"%s\" stop-opacity=\"0\"/></linearGradient>", c1, c1
  printf "<linearGradient id=\"beamB\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\"%s\" stop-opacity=\".8\"/><stop offset=\"1\" stop-color=\"%s\" stop-opacity=\"0\"/></linearGradient>", c2, c2
  printf "<linearGradient id=\"floor\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\"%s\"/><stop offset=\"1\" stop-color=\"#050506\"/></linearGradient>", mix("#000000", c1, .22)
  printf "<radialGradient id=\"vig\" cx=\".5\" cy=\".45\" r=\".75\"><stop offset=\".55\" stop-color=\"#000\" stop-opacity=\"0\"/><stop offset=\"1\" stop-color=\"#000\" stop-opacity=\".75\"/></radialGradient>"
  printf "<radialGradient id=\"pool\"><stop offset=\"0\" stop-color=\"%s\" stop-opacity=\".55\"/><stop offset=\"1\" stop-color=\"%s\" stop-opacity=\"0\"/></radialGradient>", mix(c2, "#ffffff", .4), c2
  printf "<filter id=\"b1\" x=\"-20%%\" y=\"-20%%\" width=\"140%%\" height=\"140%%\"><feGaussianBlur stdDeviation=\"%s\"/></filter>", f(1.2*s)
  printf "<filter id=\"b2\" x=\"-30%%\" y=\"-30%%\" width=\"160%%\" height=\"160%%\"><feGaussianBlur stdDeviation=\"%s\"/></filter>", f(7*s)
  printf "<filter id=\"b3\" x=\"-50%%\" y=\"-50%%\" width=\"200%%\" height=\"200%%\"><feGaussianBlur stdDeviation=\"%s\"/></filter>", f(28*s)
  printf "<filter id=\"b4\" x=\"-10%%\" y=\"-10%%\" width=\"120%%\" height=\"120%%\"><feGaussianBlur stdDeviation=\"%s\"/></filter>", f(3.5*s)
  printf "</defs>\n"
  printf "<rect width=\"%d\" height=\"%d\" fill=\"url(#bg)\"/>\n", W, H
  # back wall panels
  for (x = 0; x < W; x += 60 * s) printf "<rect x=\"%s\" y=\"0\" width=\"%s\" height=\"%s\" fill=\"%s\" opacity=\".05\"/>", f(x), f(2*s), f(floory), c1
  printf "\n"
  # truss with lamps
  ty = H * .045
  printf "<rect x=\"0\" y=\"%s\" width=\"%d\" height=\"%s\" fill=\"#0b0b0d\"/>", f(ty - 6*s), W, f(12*s)
  nl = int(W / (110 * s)); if (nl < 6) nl = 6
  for (i = 0; i < nl; i++) { lx[i] = (i + .5) * W / nl; lc[i] = (i % 2) ? c2 : c1 }
  # beams
  printf "<g filter=\"url(#b4)\">"
  for (i = 0; i < nl; i++) {
    if (rnd() < .3) continue
    bx = lx[i] + rr(-.3, .3) * W; bw = rr(40, 100) * s
    printf "<polygon points=\"%s,%s %s,%s %s,%s\" fill=\"url(#beam%s)\" opacity=\"%.2f\"/>", f(lx[i]-4*s), f(ty), f(lx[i]+4*s), f(ty), f(bx + bw/2), f(stagey), f(bx - bw/2), f(stagey), (i % 2) ? "B" : "A", rr(.7, 1)
  }
  printf "</g>\n"
  for (i = 0; i < nl; i++) {
    printf "<circle cx=\"%s\" cy=\"%s\" r=\"%s\" fill=\"%s\" opacity=\".7\" filter=\"url(#b2)\"/>", f(lx[i]), f(ty+4*s), f(14*s), lc[i]
    printf "<circle cx=\"%s\" cy=\"%s\" r=\"%s\" fill=\"%s\"/>", f(lx[i]), f(ty+4*s), f(4*s), mix(lc[i], "#ffffff", .7)
  }
  printf "\n"
  # stage floor
  printf "<rect x=\"0\" y=\"%s\" width=\"%d\" height=\"%s\" fill=\"url(#floor)\"/>", f(floory), W, f(stagey - floory)
  printf "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"%s\" opacity=\".3\" filter=\"url(#b3)\"/>", f(scx - sw/2), f(floory + 4*s), f(sw), f((stagey - floory) * .8), c3
  printf "<rect x=\"0\" y=\"%s\" width=\"%d\" height=\"%s\" fill=\"%s\" opacity=\".6\"/>\n", f(stagey), W, f(2*s), mix(c1, "#000000", .3)
  # screen with glow
  printf "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"%s\" opacity=\".55\" filter=\"url(#b3)\"/>", f(scx - sw/2), f(sy), f(sw), f(sh), c3
  printf "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"#000\"/>", f(scx - sw/2 - 6*s), f(sy - 6*s), f(sw + 12*s), f(sh + 12*s)
  printf "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"url(#scr)\"/>", f(scx - sw/2), f(sy), f(sw), f(sh)
  printf "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"url(#scg)\"/>", f(scx - sw/2), f(sy), f(sw), f(sh)
  # screen motif: concentric rings bleeding off the right edge
  printf "<clipPath id=\"sc\"><rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/></clipPath>", f(scx - sw/2), f(sy), f(sw), f(sh)
  printf "<g opacity=\".22\" stroke=\"%s\" stroke-width=\"%s\" fill=\"none\" clip-path=\"url(#sc)\">", mix(c3, "#ffffff", .5), f(1.4*s)
  for (k = 1; k < 7; k++) printf "<circle cx=\"%s\" cy=\"%s\" r=\"%s\"/>", f(scx + sw*.46), f(sy + sh*.25), f(sh * .14 * k)
  printf "</g>"
  if (kind == "launch") {
    mr = sh * .11; mcx = scx; mcy = sy + sh * .28
    printf "<g fill=\"none\" stroke=\"#e6c98a\" stroke-width=\"%s\" stroke-linecap=\"round\"><circle cx=\"%s\" cy=\"%s\" r=\"%s\"/><path d=\"M%s %sL%s %s\"/></g>", f(mr*.2), f(mcx), f(mcy), f(mr), f(mcx + mr*.35), f(mcy + mr*.35), f(mcx + mr*1.05), f(mcy + mr*1.05)
  }
  printf "<g font-family=\"Inter Display, Inter, sans-serif\" fill=\"#fffaf0\" text-anchor=\"middle\">"
  tsz = sw * .072; if (length(title) > 16) tsz = sw * .06
  printf "<text x=\"%s\" y=\"%s\" font-size=\"%s\" font-weight=\"300\" letter-spacing=\"%s\">%s</text>", f(scx), f(sy + sh*((kind == "launch" || ar != "") ? .6 : .5)), f(tsz), f(tsz*.06), title
  printf "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"%s\"/>", f(scx - sw*.05), f(sy + sh*((kind == "launch" || ar != "") ? .67 : .58)), f(sw*.1), f(2*s), "#e6c98a"
  printf "<text x=\"%s\" y=\"%s\" font-family=\"JetBrains Mono, monospace\" font-size=\"%s\" letter-spacing=\"%s\" fill=\"#f3efe6\" opacity=\".85\">%s</text>", f(scx), f(sy + sh*((kind == "launch" || ar != "") ? .78 : .7)), f(sw*.026), f(sw*.026*.25), subt
  if (ar != "") printf "<text x=\"%s\" y=\"%s\" font-family=\"Noto Kufi Arabic, sans-serif\" font-size=\"%s\" font-weight=\"400\" fill=\"%s\">%s</text>", f(scx), f(sy + sh*.34), f(sh*.2), mix(c3, "#ffffff", .75), ar
  printf "</g>\n"
  # performers
  dark = "#060607"; rim = mix(mix(c2, "#ffffff", .3), dark, .25)
  if (kind == "talk" || kind == "launch" || kind == "workshop") {
    px = scx - sw * ((W > 1.2 * H) ? .62 : .34); if (px < W*.12) px = scx + sw*.62
    if (kind == "workshop") px = scx + sw * .5   # workshop lead stands beside the screen, no lectern
    printf "<ellipse cx=\"%s\" cy=\"%s\" rx=\"%s\" ry=\"%s\" fill=\"url(#pool)\"/>", f(px), f(stagey - (stagey-floory)*.35), f(120*s), f(26*s)
    person(px, stagey - (stagey-floory)*.35, (stagey - sy) * .5, dark, rim, 1, px < scx ? -1 : 1)
    lx0 = px + 95*s; ly0 = stagey - (stagey-floory)*.3
    if (kind != "workshop") printf "<path d=\"M%s %sL%s %sL%s %sL%s %sZ\" fill=\"#0a0a0c\" stroke=\"%s\" stroke-width=\"%s\"/>", f(lx0-30*s), f(ly0-110*s), f(lx0+30*s), f(ly0-110*s), f(lx0+22*s), f(ly0), f(lx0-22*s), f(ly0), mix(c1,"#000000",.4), f(1.5*s)
    if (kind != "workshop") printf "<circle cx=\"%s\" cy=\"%s\" r=\"%s\" fill=\"none\" stroke=\"#c9a45c\" stroke-width=\"%s\"/>\n", f(lx0), f(ly0-80*s), f(9*s), f(2.2*s)
  }
  if (kind == "panel" || kind == "jury") {
    n = (kind == "jury") ? 4 : 4
    tw = sw * (kind == "jury" ? 1.15 : 1.1); tyb = stagey - (stagey-floory)*.3
    for (i = 0; i < n; i++) {
      px = scx - tw/2 + tw * (i + .5) / n
      printf "<ellipse cx=\"%s\" cy=\"%s\" rx=\"%s\" ry=\"%s\" fill=\"url(#pool)\" opacity=\".7\"/>", f(px), f(tyb), f(90*s), f(20*s)
      seated(px, tyb, (stagey - sy) * .36, dark, rim, "#0d0d10")
    }
    if (kind == "jury") {
      printf "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"#0c0c0f\" stroke=\"%s\" stroke-width=\"%s\"/>", f(scx - tw/2 - 20*s), f(tyb - (stagey-sy)*.14), f(tw + 40*s), f((stagey-sy)*.14), mix(c1,"#000000",.3), f(1.5*s)
      printf "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"%s\" opacity=\".85\"/>", f(scx - tw/2 - 20*s), f(tyb - (stagey-sy)*.14 + 14*s), f(tw + 40*s), f(6*s), c1
      for (i = 0; i < n; i++) {
        px = scx - tw/2 + tw * (i + .5) / n
        printf "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"#e9e4d8\" opacity=\".9\"/>", f(px - 18*s), f(tyb - (stagey-sy)*.14 - 12*s), f(36*s), f(12*s)
      }
    } else {
      printf "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" rx=\"%s\" fill=\"#0c0c0f\"/>", f(scx - 60*s), f(tyb - 34*s), f(120*s), f(6*s), f(3*s)
      printf "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"#0c0c0f\"/>", f(scx - 4*s), f(tyb - 30*s), f(8*s), f(30*s)
    }
    printf "\n"
  }
  if (kind == "lecture") {
    px = scx + sw * ((W > 1.2 * H) ? .62 : .52)
    printf "<ellipse cx=\"%s\" cy=\"%s\" rx=\"%s\" ry=\"%s\" fill=\"url(#pool)\"/>", f(px), f(stagey - 10*s), f(110*s), f(22*s)
    person(px, stagey - 10*s, (stagey - sy) * .55, dark, rim, 1, px < scx ? -1 : 1)
  }
  # haze
  printf "<g filter=\"url(#b3)\">"
  for (i = 0; i < 7; i++) printf "<ellipse cx=\"%s\" cy=\"%s\" rx=\"%s\" ry=\"%s\" fill=\"%s\" opacity=\"%.2f\"/>", f(rr(0, W)), f(rr(floory*.6, stagey*1.05)), f(rr(150, 380)*s), f(rr(40, 110)*s), (i % 2) ? c1 : c2, rr(.05, .12)
  printf "</g>\n"
  # audience, back rows first; the two nearest rows are out of focus
  R = tall ? 8 : 7
  y0 = stagey + 22*s
  for (k = 0; k < R; k++) {
    t = k / (R - 1)
    y = y0 + (H * 1.03 - y0) * (t ^ 1.35)
    r = (11 + 40 * (t ^ 1.9)) * s
    fill = mix(mix("#000000", c1, .16), "#030304", t ^ .7)
    if (k >= R - 2) printf "<g filter=\"url(#b%d)\">", (k == R - 1) ? 4 : 1
    x = rr(-1, 1) * r * 2
    while (x < W + r * 3) {
      kd = rnd(); kd = (kd < .12) ? 1 : (kd < .2) ? 2 : (kd < .3) ? 3 : 0
      yy = y + rr(-.6, .6) * r
      rc = (rnd() < .5) ? c1 : c2
      lit = rnd(); lit = (lit < .45) ? 0 : (lit - .45) * (1.1 - t)
      if (kind == "workshop" && k < R - 1 && rnd() < .4) {
        lw = r * 3.4; lh = r * 2.1; lx1 = x - lw/2 + rr(-.6, .6) * r; ly1 = yy - r * .2
        printf "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"%s\" opacity=\".5\" filter=\"url(#b2)\"/>", f(lx1 - lw*.3), f(ly1 - lh*.3), f(lw*1.6), f(lh*1.6), c3
        printf "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" rx=\"%s\" fill=\"%s\"/>", f(lx1), f(ly1), f(lw), f(lh), f(r*.12), mix(c3, "#ffffff", .2)
        printf "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" fill=\"%s\" opacity=\".7\"/>", f(lx1 + lw*.06), f(ly1 + lh*.1), f(lw*.3), f(lh*.8), mix(c3, "#000000", .45)
      }
      head(x, yy, r * rr(.88, 1.12), fill, mix(rc, "#ffffff", .25), kd, lit)
      if ((kind == "launch" || kind == "talk") && k >= 1 && k < R - 2 && rnd() < (kind == "launch" ? .12 : .04)) {
        pw = r * .7; ph = r * 1.2; phx = x + rr(-1, 1) * r; phy = yy - r * rr(2.2, 3.2)
        printf "<path d=\"M%s %sL%s %s\" stroke=\"%s\" stroke-width=\"%s\" stroke-linecap=\"round\"/>", f(phx), f(phy + ph), f(x + r), f(yy + 2*r), fill, f(r*.45)
        printf "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" rx=\"%s\" fill=\"%s\" opacity=\".3\" filter=\"url(#b2)\"/>", f(phx - pw), f(phy - ph*.6), f(pw*2), f(ph*2), f(pw*.2), mix(c3, "#ffffff", .3)
        printf "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" rx=\"%s\" fill=\"%s\"/>", f(phx - pw/2), f(phy), f(pw), f(ph), f(pw*.15), mix(c3, "#ffffff", .6)
      }
      x += r * rr(3.6, 5.0)
    }
    if (k >= R - 2) printf "</g>"
    printf "\n"
  }
  # bokeh, mostly towards the edges and the top so the subject stays clear
  nb = int(rr(26, 36) * W * H / (1600 * 900))
  printf "<g>"
  for (i = 0; i < nb; i++) {
    br = rr(8, 40) * s
    bx = rnd(); bx = (bx < .5) ? bx * .5 * W * .55 : W - (bx - .5) * 2 * W * .28
    by = (rnd() < .75) ? rr(0, floory) : rr(floory, H)
    if (rnd() < .25) { bx = rr(0, W); by = rr(0, H * .12) }
    bc = (rnd() < .5) ? c1 : (rnd() < .75 ? c2 : "#f3efe6")
    printf "<circle cx=\"%s\" cy=\"%s\" r=\"%s\" fill=\"%s\" opacity=\"%.2f\" filter=\"url(#b1)\"/>", f(bx), f(by), f(br), bc, rr(.1, .35) * (bc == "#f3efe6" ? .5 : 1)
  }
  printf "</g>\n"
  # light leak and vignette
  printf "<ellipse cx=\"%s\" cy=\"%s\" rx=\"%s\" ry=\"%s\" fill=\"%s\" opacity=\".22\" filter=\"url(#b3)\"/>", f(W * (rnd() < .5 ? .02 : .98)), f(H*.1), f(W*.25), f(H*.25), c2
  printf "<rect width=\"%d\" height=\"%d\" fill=\"url(#vig)\"/>\n", W, H
  printf "</svg>\n"
}
AWK

# Frame sizes by press-wall tile: wide, tall, medium, small.
EV_LAUNCH="2400 1350"; EV_TALL="1200 1600"; EV_MEDIUM="1500 1000"; EV_SMALL="1000 1000"

# render one scene: file SIZE-variable seed kind c1 c2 c3 title sub [arabic] [screen x]
scene() {
  local out=$1 w h seed=$3
  read -r w h <<<"${!2}"
  awk -f "$WORK/common.awk" -f "$WORK/scene.awk" -v W="$w" -v H="$h" -v seed="$seed" -v kind="$4" \
      -v c1="$5" -v c2="$6" -v c3="$7" -v title="$8" -v subt="$9" -v ar="${10:-}" -v screenx="${11:-.5}" \
      > "$WORK/scene.svg"
  rsvg-convert "$WORK/scene.svg" -o "$WORK/scene.png"
  # bloom from the bright parts, then film grain, then a gentle S-curve
  mkdir -p "$(dirname "$out")"
  jpeg_out "$WORK/scene.png" \
    \( +clone -blur 0x18 -channel RGB -evaluate multiply 0.3 +channel \) -compose screen -composite \
    \( -size "${w}x${h}" xc:gray50 -seed "$seed" -attenuate 0.9 +noise Gaussian -colorspace Gray \) -compose overlay -composite \
    -sigmoidal-contrast 3x45% "$out"
}
# The press wall shows a photograph at most 877 CSS pixels wide (the wide
# tile at 1440 px) and every other one at most 680 (each tile spans the wall
# at 800 px). The scenes are drawn large for their grain and light, then cut
# down to those widths, so that a visitor fetches no pixel the wall cannot
# show at a pixel ratio of 1 (twice the width would be the most worth
# sending; once keeps a full scroll of the page near 1.3 MB, half of what
# the full-size scenes cost). Quality 80: the wall shows them desaturated
# and under a caption band, where the step from 82 does not show.
fit_width() {
  local file=$1 width=$2
  "$IM" "$file" -resize "${width}x>" -sampling-factor 4:2:0 -quality 80 -interlace Plane -strip "$WORK/fit.jpg"
  mv "$WORK/fit.jpg" "$file"
}
fit_events() {
  fit_width "$IMG/quorix-launch.jpg" 877
  local f
  for f in medina-dev-summit sahara-hack qalam-release atlas-ai-forum helios-lecture \
           nordic-web-week/nordic-web-week-1 nordic-web-week/nordic-web-week-2; do
    fit_width "$IMG/$f.jpg" 680
  done
}
make_events() {
  scene "$IMG/quorix-launch.jpg"       EV_LAUNCH  11 launch   '#c9a45c' '#e8833a' '#b8862f' 'QUORIX SYSTEMS' 'LAUNCH NIGHT · ALGIERS · 2019'
  scene "$IMG/medina-dev-summit.jpg"   EV_TALL    23 talk     '#2bb3a3' '#f08a4b' '#1f6f8b' 'MEDINA DEV SUMMIT' 'KEYNOTE · ORAN · 2023'
  scene "$IMG/sahara-hack.jpg"         EV_MEDIUM  37 jury     '#e0a458' '#d9534f' '#c0612b' 'SAHARA HACK' 'JURY · GHARDAÏA · 2022'
  scene "$IMG/qalam-release.jpg"       EV_MEDIUM  41 talk     '#6c7bff' '#b57cff' '#3d3fb8' 'QALAM 1.0' 'RELEASE TALK · PARIS · 2024' 'قلم' .56
  scene "$IMG/atlas-ai-forum.jpg"      EV_SMALL   53 panel    '#3fd0e0' '#e0409a' '#5a3fd0' 'ATLAS AI FORUM' 'PANEL · TUNIS · 2024'
  scene "$IMG/helios-lecture.jpg"      EV_SMALL   67 lecture  '#f2c46d' '#8fb3ff' '#2d5fa8' 'UNIVERSITÉ HELIOS' 'GUEST LECTURE · LYON · 2022' '' .42
  scene "$IMG/nordic-web-week/nordic-web-week-1.jpg" EV_SMALL 71 talk '#45e0a8' '#4a8cff' '#1e5a7a' 'NORDIC WEB WEEK' 'TALK · OSLO · 2025' '' .6
  scene "$IMG/nordic-web-week/nordic-web-week-2.jpg" EV_SMALL 83 workshop '#9b7bff' '#45e0a8' '#3b2f8f' 'NORDIC WEB WEEK' 'WORKSHOP · OSLO · 2025' '' .42
  fit_events
}

# ---------------------------------------------------------------- partner plates
# Dark ink and one brand colour on a transparent ground: the page shows them
# on a light plate. Drawn on a 720x240 canvas and written at 156x52: the
# strip shows a logo at most 78x26 (26 px inside its 46 px plate), so that is
# twice its largest size, sharp at a device pixel ratio of 2.
plate() { # slug; stdin: SVG body
  { printf '<svg xmlns="http://www.w3.org/2000/svg" width="720" height="240" viewBox="0 0 720 240">\n'; cat; printf '</svg>\n'; } > "$WORK/plate.svg"
  rsvg-convert -w 156 -h 52 "$WORK/plate.svg" -o "$WORK/plate.png"
  pngquant --quality=70-95 --speed 1 --strip --force --output "$IMG/partners/p-$1.png" "$WORK/plate.png"
}
make_partners() {
  mkdir -p "$IMG/partners"
  local INK='#16171b'
  plate casbah-ventures <<EOF
<g fill="#b5562f"><path d="M40 200V104a56 56 0 0 1 112 0v96h-22v-92a34 34 0 0 0-68 0v92z"/><path d="M74 200v-70a22 22 0 0 1 44 0v70z" opacity=".55"/><rect x="30" y="200" width="132" height="10" rx="2"/></g>
<text x="188" y="128" font-family="Inter" font-weight="800" font-size="74" letter-spacing="2" fill="$INK">CASBAH</text>
<text x="191" y="186" font-family="Inter" font-weight="400" font-size="38" letter-spacing="17" fill="#b5562f">VENTURES</text>
EOF
  plate nordane-cloud <<EOF
<defs><linearGradient id="c" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#5aa2ff"/><stop offset="1" stop-color="#1f4fc0"/></linearGradient></defs>
<path d="M52 172a34 34 0 0 1 5-67a46 46 0 0 1 87-7a36 36 0 0 1 9 74z" fill="url(#c)"/>
<path d="M70 148h62M82 128h42" stroke="#fff" stroke-width="9" stroke-linecap="round" opacity=".9"/>
<text x="196" y="138" font-family="Inter" font-weight="700" font-size="76" letter-spacing="-2" fill="$INK">nordane<tspan dx="18" font-weight="300" fill="#2f6fde">cloud</tspan></text>
<text x="200" y="186" font-family="JetBrains Mono" font-size="24" letter-spacing="6" fill="#5d606a">EU · MENA REGIONS</text>
EOF
  plate helios-university <<EOF
<g transform="translate(100 120)"><path d="M-62-86h124v86c0 50-36 78-62 92c-26-14-62-42-62-92z" fill="#1e2a4a"/>
<circle cy="-14" r="22" fill="#e0b44c"/><g stroke="#e0b44c" stroke-width="6" stroke-linecap="round"><path d="M0-58v-12M0 30v12M-44-14h-12M44-14h12M-31-45l-8-8M31-45l8-8M-31 17l-8 8M31 17l8 8"/></g>
<path d="M-40 62h80" stroke="#e0b44c" stroke-width="4"/></g>
<text x="196" y="96" font-family="Inter" font-weight="500" font-size="30" letter-spacing="14" fill="#1e2a4a">UNIVERSITÉ</text>
<text x="192" y="176" font-family="EB Garamond" font-weight="600" font-size="100" letter-spacing="3" fill="$INK">Helios</text>
<text x="505" y="176" font-family="EB Garamond" font-style="italic" font-size="34" fill="#8a6d2e">Lyon</text>
EOF
  plate sable-bank <<EOF
<g transform="translate(98 120)"><path d="M0-78L68-39v78L0 78l-68-39v-78z" fill="#17493b"/><path d="M0-58L50-29v58L0 58l-50-29v-58z" fill="none" stroke="#c9a45c" stroke-width="3"/>
<text y="26" font-family="EB Garamond" font-weight="600" font-size="76" text-anchor="middle" fill="#f3efe6">S</text></g>
<text x="196" y="136" font-family="EB Garamond" font-weight="500" font-size="76" letter-spacing="8" fill="$INK">SABLE<tspan dx="26" font-weight="400" fill="#17493b">BANK</tspan></text>
<rect x="198" y="160" width="440" height="2" fill="#c9a45c"/>
<text x="199" y="196" font-family="Inter" font-weight="500" font-size="22" letter-spacing="9" fill="#5d606a">PAYMENTS · TREASURY</text>
EOF
  plate tassili-incubator <<EOF
<g fill="#d9822b"><path d="M28 190l44-92l22 40l26-66l54 118z"/><path d="M94 138l26-66l14 34l-26 44z" fill="#f2b35e"/><circle cx="150" cy="64" r="14" fill="#f2b35e"/></g>
<rect x="28" y="196" width="146" height="8" rx="2" fill="$INK"/>
<text x="200" y="132" font-family="Inter" font-weight="800" font-size="88" letter-spacing="-2" fill="$INK">tassili</text>
<text x="204" y="184" font-family="JetBrains Mono" font-weight="500" font-size="32" letter-spacing="12" fill="#b8661b">INCUBATOR</text>
EOF
  plate arabesque-type <<EOF
<g transform="translate(100 120)"><g fill="none" stroke="#5a2f8f" stroke-width="7"><rect x="-52" y="-52" width="104" height="104"/><rect x="-52" y="-52" width="104" height="104" transform="rotate(45)"/></g>
<circle r="22" fill="#5a2f8f"/><text y="15" font-family="EB Garamond" font-style="italic" font-size="46" text-anchor="middle" fill="#f3efe6">a</text></g>
<text x="200" y="128" font-family="EB Garamond" font-style="italic" font-weight="500" font-size="92" fill="$INK">Arabesque</text>
<text x="204" y="182" font-family="Inter" font-weight="500" font-size="28" letter-spacing="11" fill="#5a2f8f">TYPE FOUNDRY</text>
<text x="640" y="182" font-family="Noto Naskh Arabic" font-size="36" text-anchor="middle" fill="#5a2f8f">أرابسك</text>
EOF
  plate maghreb-innovation-award <<EOF
<g transform="translate(100 118)" fill="#b08d3c">
<path d="M0 20l9 19 21 2-16 14 5 21L0 65l-19 11 5-21-16-14 21-2z" transform="translate(0 -70) scale(1.05)"/>
<g id="lf"><path d="M-18 74C-58 60-72 20-62-24C-52 18-36 48-14 66z"/><ellipse cx="-62" cy="-8" rx="7" ry="16" transform="rotate(-20 -62 -8)"/><ellipse cx="-60" cy="22" rx="7" ry="16" transform="rotate(-40 -60 22)"/><ellipse cx="-46" cy="48" rx="7" ry="16" transform="rotate(-60 -46 48)"/></g>
<use href="#lf" transform="scale(-1 1)"/></g>
<text x="200" y="98" font-family="Inter" font-weight="800" font-size="60" letter-spacing="10" fill="$INK">MAGHREB</text>
<text x="202" y="146" font-family="Inter" font-weight="400" font-size="36" letter-spacing="5" fill="$INK">INNOVATION AWARD</text>
<text x="203" y="194" font-family="JetBrains Mono" font-weight="500" font-size="26" letter-spacing="8" fill="#8a6d2e">LAUREATE 2024</text>
EOF
}

# ---------------------------------------------------------------- product screenshots
cat > "$WORK/ui.awk" <<'AWK'
# Product screenshot: an application window drawn at 1400x875 user units.
# Variables: seed kind name host accent theme initials
function esc(t) { gsub(/&/, "\\&amp;", t); gsub(/</, "\\&lt;", t); return t }
function R(x, y, w, h, rx, fl, ex) { printf "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" rx=\"%s\" fill=\"%s\"%s/>", f(x), f(y), f(w), f(h), f(rx), fl, (ex == "" ? "" : " " ex) }
function T(x, y, sz, fl, t, wt, anc, fam) {
  printf "<text x=\"%s\" y=\"%s\" font-size=\"%s\" fill=\"%s\"%s%s%s>%s</text>", f(x), f(y), f(sz), fl, \
    (wt == "" ? "" : " font-weight=\"" wt "\""), (anc == "" ? "" : " text-anchor=\"" anc "\""), \
    (fam == "" ? "" : " font-family=\"" fam "\""), esc(t)
}
function M(x, y, sz, fl, t, anc) { T(x, y, sz, fl, t, "", anc, "JetBrains Mono") }
function card(x, y, w, h) { R(x, y, w, h, 12, panel, "stroke=\"" line "\"") }
function pill(x, y, t, c,   w) { w = length(t) * 7.2 + 20; R(x, y - 14, w, 22, 11, c, "fill-opacity=\".16\""); T(x + w/2, y + 1, 12, c, t, "600", "middle"); return w }
function icon(x, y, c, k) {
  # tiny generic glyphs for the navigation
  if (k % 4 == 0) R(x, y, 16, 16, 4, "none", "stroke=\"" c "\" stroke-width=\"1.8\"")
  else if (k % 4 == 1) printf "<circle cx=\"%s\" cy=\"%s\" r=\"7.5\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.8\"/>", f(x+8), f(y+8), c
  else if (k % 4 == 2) printf "<path d=\"M%s %sh16M%s %sh16M%s %sh10\" stroke=\"%s\" stroke-width=\"1.8\" stroke-linecap=\"round\"/>", f(x), f(y+3), f(x), f(y+8), f(x), f(y+13), c
  else printf "<path d=\"M%s %sl7-11l5 6l4-4\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.8\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>", f(x), f(y+14), c
}
function series(n, base, amp, trend, ph,   i) { for (i = 0; i < n; i++) D[i] = base + amp * sin(i * .55 + ph) + amp * .5 * sin(i * 1.7 + ph * 2) + trend * i + amp * .35 * rr(-1, 1) }
function chart(x, y, w, h, n, c, ttl, val, area, labels,   i, mn, mx, px, py, d, a, k, gx, nl) {
  card(x, y, w, h)
  T(x + 22, y + 34, 15, ink, ttl, "600"); T(x + w - 22, y + 34, 13, ink2, val, "500", "end")
  gx = x + 56; gw = w - 78; gy = y + 62; gh = h - 104
  mn = D[0]; mx = D[0]; for (i = 1; i < n; i++) { if (D[i] < mn) mn = D[i]; if (D[i] > mx) mx = D[i] }
  mn = mn - (mx - mn) * .15; mx = mx + (mx - mn) * .1
  for (k = 0; k <= 4; k++) {
    py = gy + gh * k / 4
    printf "<path d=\"M%s %sH%s\" stroke=\"%s\" stroke-dasharray=\"3 5\"/>", f(gx), f(py), f(gx + gw), line
    M(gx - 10, py + 4, 11, ink3, sprintf("%d", mx - (mx - mn) * k / 4), "end")
  }
  nl = split(labels, L, ",")
  for (k = 1; k <= nl; k++) M(gx + gw * (k - 1) / (nl - 1 > 0 ? nl - 1 : 1), gy + gh + 24, 11, ink3, L[k], "middle")
  d = ""
  for (i = 0; i < n; i++) { px = gx + gw * i / (n - 1); py = gy + gh * (1 - (D[i] - mn) / (mx - mn)); d = d (i ? "L" : "M") f(px) " " f(py); lastx = px; lasty = py }
  if (area) printf "<path d=\"%sL%s %sL%s %sZ\" fill=\"url(#ag)\"/>", d, f(gx + gw), f(gy + gh), f(gx), f(gy + gh)
  printf "<path d=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"2.6\" stroke-linejoin=\"round\"/>", d, c
  printf "<circle cx=\"%s\" cy=\"%s\" r=\"5\" fill=\"%s\" stroke=\"%s\" stroke-width=\"3\"/>", f(lastx), f(lasty), panel, c
}
function bars(x, y, w, h, n, c, ttl, val, labels,   i, mn, mx, bw, bh, nl, k) {
  card(x, y, w, h)
  T(x + 22, y + 34, 15, ink, ttl, "600"); T(x + w - 22, y + 34, 13, ink2, val, "500", "end")
  mx = 0; for (i = 0; i < n; i++) if (D[i] > mx) mx = D[i]
  gx = x + 24; gw = w - 48; gy = y + 60; gh = h - 100
  for (k = 0; k <= 3; k++) printf "<path d=\"M%s %sH%s\" stroke=\"%s\" stroke-dasharray=\"3 5\"/>", f(gx), f(gy + gh * k / 3), f(gx + gw), line
  bw = gw / n
  for (i = 0; i < n; i++) { bh = gh * D[i] / mx; R(gx + i * bw + bw * .18, gy + gh - bh, bw * .64, bh, 4, c, (i == n - 1) ? "" : "fill-opacity=\".55\"") }
  nl = split(labels, L, ",")
  for (k = 1; k <= nl; k++) M(gx + bw * ((k - 1) * (n - 1) / (nl - 1 > 0 ? nl - 1 : 1) + .5), gy + gh + 24, 11, ink3, L[k], "middle")
}
function kpi(x, y, w, lab, val, dl, up) {
  card(x, y, w, 112)
  T(x + 20, y + 32, 13, ink2, lab, "500")
  T(x + 20, y + 74, 30, ink, val, "600")
  T(x + 20, y + 98, 12.5, (up ? good : bad), (up ? "▲ " : "▼ ") dl, "600")
  spark(x + w - 110, y + 62, 90, 34, up ? good : bad)
}
function spark(x, y, w, h, c,   i, d, v) { d = ""; for (i = 0; i < 12; i++) { v = sin(i * .9 + rr(0, 6)) * .4 + i / 14; d = d (i ? "L" : "M") f(x + w * i / 11) " " f(y + h * (.8 - v * .6)) } printf "<path d=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\" stroke-linejoin=\"round\" opacity=\".9\"/>", d, c }
function table(x, y, w, h, ttl, nr,   i, j, cx, cy, rh) {
  card(x, y, w, h)
  T(x + 22, y + 36, 15, ink, ttl, "600")
  T(x + w - 22, y + 36, 13, accent, "View all →", "600", "end")
  cy = y + 70
  for (j = 1; j <= NC; j++) T(x + CX[j], cy, 11.5, ink3, toupper(CH[j]), "600", CA[j])
  rh = (h - 96) / nr
  for (i = 1; i <= nr; i++) {
    cy = y + 70 + rh * i
    printf "<path d=\"M%s %sH%s\" stroke=\"%s\"/>", f(x + 20), f(cy - rh + 14), f(x + w - 20), line
    for (j = 1; j <= NC; j++) {
      if (CP[j] != "") { pill(x + CX[j], cy + 2, CELL[i, j], STC[CELL[i, j]]) }
      else if (CM[j]) M(x + CX[j], cy + 4, 13, (j == 1 ? ink : ink2), CELL[i, j], CA[j])
      else T(x + CX[j], cy + 4, 13.5, (j == 1 ? ink : ink2), CELL[i, j], (j <= 2 ? "500" : ""), CA[j])
    }
  }
}
function cols(def,   n, i, p) { n = split(def, CS, ";"); NC = n; for (i = 1; i <= n; i++) { split(CS[i], p, ":"); CH[i] = p[1]; CX[i] = p[2]; CA[i] = p[3]; CM[i] = (p[4] == "m"); CP[i] = (p[4] == "p") ? "p" : "" } }
function rows(def,   n, i, j, r, c) { n = split(def, r, "/"); for (i = 1; i <= n; i++) { split(r[i], c, "|"); for (j = 1; j <= NC; j++) CELL[i, j] = c[j] } return n }
function nav(list, act,   n, i, y) {
  n = split(list, NV, ",")
  for (i = 1; i <= n; i++) {
    y = 118 + (i - 1) * 40
    if (i == act) { R(14, y - 6, 204, 34, 8, accent, "fill-opacity=\".14\""); R(14, y - 2, 3, 26, 1.5, accent) }
    icon(30, y + 3, (i == act) ? accent : ink3, i)
    T(58, y + 16, 14, (i == act) ? ink : ink2, NV[i], (i == act) ? "600" : "500")
  }
}
function button(x, y, t, solid,   w) {
  w = length(t) * 7.6 + 34
  if (solid) { R(x - w, y, w, 38, 9, accent); T(x - w/2, y + 24, 13.5, onacc, t, "600", "middle") }
  else { R(x - w, y, w, 38, 9, panel, "stroke=\"" line "\""); T(x - w/2, y + 24, 13.5, ink, t, "500", "middle") }
  return w
}
function header(ttl, subt, b1, b2,   w) {
  T(264, 112, 26, ink, ttl, "650")
  T(264, 138, 14, ink2, subt)
  w = 0
  if (b2 != "") w = button(1372, 90, b2, 1) + 10
  if (b1 != "") button(1372 - w, 90, b1, 0)
}
BEGIN {
  _s = seed + 3; for (i = 0; i < 5; i++) rnd()
  if (theme == "light") { bg = "#f4f3ef"; panel = "#ffffff"; panel2 = "#efeee9"; line = "#e4e2db"; ink = "#17181c"; ink2 = "#5c5f69"; ink3 = "#9b9da5"; side = "#fbfaf7" }
  else { bg = "#0c0d10"; panel = "#14151a"; panel2 = "#1b1c22"; line = "#25272f"; ink = "#f2f1ec"; ink2 = "#a2a4ad"; ink3 = "#686b76"; side = "#101115" }
  good = "#2fbf71"; bad = "#e5484d"; onacc = (theme == "light" || acclight) ? "#ffffff" : "#0c0d10"
  if (acclight) onacc = "#0c0d10"
  STC["Paid"] = good; STC["Settled"] = good; STC["Delivered"] = good; STC["Online"] = good; STC["Resolved"] = good; STC["Live"] = good
  STC["Sent"] = "#3b82f6"; STC["Pending"] = "#e0a21b"; STC["Processing"] = "#3b82f6"; STC["Open"] = "#3b82f6"; STC["Shipped"] = "#8b5cf6"
  STC["Overdue"] = bad; STC["Failed"] = bad; STC["Urgent"] = bad; STC["Refunded"] = "#9b9da5"; STC["Draft"] = "#9b9da5"; STC["Degraded"] = "#e0a21b"; STC["High"] = "#e0a21b"; STC["Normal"] = "#9b9da5"
  printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1400\" height=\"875\" viewBox=\"0 0 1400 875\" font-family=\"Inter, sans-serif\">\n"
  printf "<defs><linearGradient id=\"ag\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\"%s\" stop-opacity=\".35\"/><stop offset=\"1\" stop-color=\"%s\" stop-opacity=\"0\"/></linearGradient>", accent, accent
  printf "<linearGradient id=\"hero\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\"><stop offset=\"0\" stop-color=\"%s\"/><stop offset=\"1\" stop-color=\"%s\"/></linearGradient></defs>\n", accent, mix(accent, "#000000", .45)
  R(0, 0, 1400, 875, 0, bg)
  # sidebar
  R(0, 0, 232, 875, 0, side); printf "<path d=\"M232 0V875\" stroke=\"%s\"/>", line
  R(20, 18, 32, 32, 9, accent); T(36, 40, 15, onacc, initials, "800", "middle")
  T(64, 34, 15, ink, name, "700"); T(64, 50, 11.5, ink3, host)
  # top bar
  printf "<path d=\"M232 62H1400\" stroke=\"%s\"/>", line
  R(264, 15, 380, 34, 9, panel2); printf "<circle cx=\"284\" cy=\"31\" r=\"6\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.8\"/><path d=\"M288.5 35.5l4 4\" stroke=\"%s\" stroke-width=\"1.8\" stroke-linecap=\"round\"/>", ink3, ink3
  T(302, 37, 13.5, ink3, "Search…"); R(596, 22, 36, 20, 5, panel, "stroke=\"" line "\""); M(614, 36, 11, ink3, "⌘K", "middle")
  printf "<circle cx=\"1262\" cy=\"32\" r=\"15\" fill=\"%s\"/>", panel2; printf "<path d=\"M1256 37h12M1258 37v-6a4 4 0 0 1 8 0v6\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.6\"/><circle cx=\"1270\" cy=\"22\" r=\"4\" fill=\"%s\"/>", ink2, bad
  printf "<circle cx=\"1310\" cy=\"32\" r=\"16\" fill=\"%s\"/>", mix(accent, panel, .3); T(1310, 37, 12, onacc, "NV", "700", "middle")
  T(1334, 37, 13, ink2, "Nadir", "500")
  # sidebar foot
  R(16, 780, 200, 78, 12, panel, "stroke=\"" line "\"")
  T(32, 806, 12, ink3, "WORKSPACE", "600"); T(32, 828, 14, ink, "Quorix Systems", "600"); T(32, 846, 12, ink2, "Algiers · Pro plan")

  if (kind == "ledger") {
    nav("Overview,Invoices,Clients,Payments,Expenses,Tax returns,Reports,Settings", 1)
    header("Overview", "Fiscal year 2024 · amounts in DZD", "Export", "+ New invoice")
    kpi(264, 166, 266, "Revenue, Q3", "48.2M", "12.4% vs Q2", 1); kpi(546, 166, 266, "Outstanding", "6.91M", "3.1% this month", 0)
    kpi(828, 166, 266, "Invoices sent", "1,284", "8.0% vs Q2", 1); kpi(1110, 166, 262, "Avg. days to pay", "23", "4 days faster", 1)
    series(24, 420, 60, 9, 1); chart(264, 294, 700, 300, 24, accent, "Cash flow", "+18.6% YoY", 1, "Jan,Mar,May,Jul,Sep,Nov")
    card(980, 294, 392, 300); T(1002, 328, 15, ink, "E-invoicing status", "600")
    donut(1090, 460, 70, accent); T(1190, 420, 13, ink2, "Validated"); T(1190, 440, 18, ink, "1,142", "600"); T(1190, 480, 13, ink2, "Pending"); T(1190, 500, 18, ink, "97", "600"); T(1190, 540, 13, ink2, "Rejected"); T(1190, 560, 18, ink, "45", "600")
    cols("Invoice:22::m;Client:170;Issued:430;Amount:660:end;Status:700::p"); n = rows("INV-0891|Atlas Logistics|12 Sep|1,240,000|Paid/INV-0890|Numidia Foods|11 Sep|386,500|Sent/INV-0889|Tell Pharma|10 Sep|2,075,000|Overdue/INV-0888|Sirocco Media|9 Sep|94,800|Paid")
    table(264, 610, 820, 248, "Recent invoices", n)
    card(1100, 610, 272, 248); T(1122, 646, 15, ink, "Tax calendar", "600")
    T(1122, 690, 13.5, ink, "G50 monthly return", "500"); T(1122, 710, 12, ink2, "Due 20 Oct · ready"); T(1122, 752, 13.5, ink, "TAP / IBS advance", "500"); T(1122, 772, 12, ink2, "Due 20 Nov"); T(1122, 814, 13.5, ink, "Annual filing", "500"); T(1122, 834, 12, ink2, "Due 30 Apr")
  }
  else if (kind == "commerce") {
    nav("Dashboard,Orders,Products,Inventory,Customers,Deliveries,Marketing,Settings", 2)
    header("Orders", "Today · 3 shops · updated 2 min ago", "Filters", "+ Manual order")
    kpi(264, 166, 266, "Orders today", "318", "21% vs last Tue", 1); kpi(546, 166, 266, "Revenue (DZD)", "1.46M", "9.7%", 1)
    kpi(828, 166, 266, "Avg. basket (DZD)", "4,590", "2.3%", 0); kpi(1110, 166, 262, "Cash on delivery", "62%", "5 pts", 1)
    for (i = 0; i < 14; i++) D[i] = 140 + 90 * sin(i * .8) + 12 * i + rr(0, 40); bars(264, 294, 560, 300, 14, accent, "Orders per day", "last 14 days", "1,4,7,10,14")
    card(840, 294, 532, 300); T(862, 328, 15, ink, "Top products", "600")
    split("Argan oil 250 ml|Dates Deglet Nour 1 kg|Hand-woven basket|Olive soap, 6 pack|Harissa jar", P, "|")
    for (i = 1; i <= 5; i++) { y = 352 + (i - 1) * 46; R(862, y, 34, 34, 8, mix(accent, panel, .2 + i * .12)); T(910, y + 15, 13.5, ink, P[i], "500"); T(910, y + 31, 12, ink3, sprintf("%d sold · %d in stock", 160 - i * 23, 40 + i * 17)); R(1200, y + 14, 150, 6, 3, panel2); R(1200, y + 14, 150 * (1 - i * .15), 6, 3, accent) }
    cols("Order:22::m;Customer:150;Shop:380;Total:620:end;Status:650::p"); n = rows("#SP-20931|Yasmine B.|Blida|12,400|Delivered/#SP-20930|Karim O.|Oran|3,150|Shipped/#SP-20929|Lina H.|Algiers|7,820|Processing/#SP-20928|Sami R.|Annaba|2,990|Pending")
    table(264, 610, 780, 248, "Latest orders", n)
    card(1060, 610, 312, 248); T(1082, 646, 15, ink, "Low stock", "600"); T(1082, 690, 13.5, ink, "Olive soap, 6 pack", "500"); pill(1280, 690, "12", bad); T(1082, 736, 13.5, ink, "Cedar box, small", "500"); pill(1280, 736, "7", bad); T(1082, 782, 13.5, ink, "Mint tea 200 g", "500"); pill(1280, 782, "19", STC["Pending"]); T(1082, 828, 13.5, accent, "Reorder all →", "600")
  }
  else if (kind == "maps") {
    nav("Explore,Saved places,Routes,Offline areas,Layers,Contribute,Settings", 1)
    mapview(232, 62, 1168, 813)
    R(264, 90, 360, 330, 14, panel, "stroke=\"" line "\" fill-opacity=\".96\"")
    T(286, 124, 12, accent, "OFFLINE · 48 MB", "700"); T(286, 156, 22, ink, "Casbah of Algiers", "650"); T(286, 180, 13.5, ink2, "Historic centre · 1,240 alleys mapped")
    R(286, 200, 316, 1, 0, line)
    T(286, 232, 13, ink2, "Walking route"); T(600, 232, 13, ink, "18 min · 1.2 km", "600", "end")
    T(286, 262, 13, ink2, "Stairs on route"); T(600, 262, 13, ink, "6 flights", "600", "end")
    T(286, 292, 13, ink2, "Points of interest"); T(600, 292, 13, ink, "34", "600", "end")
    T(286, 322, 13, ink2, "Last synced"); T(600, 322, 13, ink, "today, 08:14", "600", "end")
    R(286, 350, 150, 44, 10, accent); T(361, 377, 14, onacc, "Start route", "650", "middle"); R(446, 350, 156, 44, 10, panel2); T(524, 377, 14, ink, "Download", "600", "middle")
    R(1318, 90, 50, 104, 12, panel, "stroke=\"" line "\""); T(1343, 128, 22, ink, "+", "400", "middle"); R(1330, 142, 26, 1, 0, line); T(1343, 178, 22, ink, "−", "400", "middle")
    R(1160, 800, 208, 44, 12, panel, "stroke=\"" line "\" fill-opacity=\".95\""); M(1180, 827, 12, ink2, "36.7853° N · 3.0601° E")
  }
  else if (kind == "design") {
    nav("Foundations,Typography,Colour,Components,Patterns,Icons,Changelog", 2)
    header("Typography", "One scale for Arabic and Latin, mirrored for RTL", "Figma library", "Copy tokens")
    card(264, 166, 540, 330)
    T(290, 318, 150, ink, "Aa", "300"); T(760, 318, 150, accent, "أب", "400", "end", "Noto Naskh Arabic")
    T(290, 360, 13, ink2, "Latin · Inter Display"); T(780, 360, 13, ink2, "Arabic · Noto Naskh", "", "end")
    R(290, 384, 488, 1, 0, line)
    M(290, 420, 12, ink3, "--font-latin  --font-arabic  --leading-1.5"); M(290, 450, 12, ink3, "size scale 12 · 14 · 16 · 20 · 28 · 40 · 64")
    M(290, 480, 12, accent, "dir=\"auto\" mirrors padding and icons")
    card(820, 166, 552, 330); T(842, 200, 15, ink, "Scale", "600")
    split("Display|Heading|Title|Body|Caption", SN, "|"); split("40|28|20|16|12", SZ, "|"); split("تصميم|عنوان|فقرة|نص أساسي|تعليق", SA, "|")
    for (i = 1; i <= 5; i++) { y = 250 + (i - 1) * 52; M(842, y, 11, ink3, SZ[i] "px"); T(900, y, SZ[i] * .8, ink, SN[i], "500"); T(1350, y, SZ[i] * .8, ink, SA[i], "", "end", "Noto Naskh Arabic"); R(842, y + 16, 508, 1, 0, line) }
    card(264, 512, 540, 346); T(286, 546, 15, ink, "Components", "600")
    R(286, 572, 130, 42, 10, accent); T(351, 598, 14, onacc, "Primary", "600", "middle"); R(428, 572, 130, 42, 10, panel, "stroke=\"" line "\""); T(493, 598, 14, ink, "Secondary", "500", "middle"); R(570, 572, 130, 42, 10, panel2); T(635, 598, 14, ink2, "Ghost", "500", "middle")
    R(286, 632, 496, 44, 10, panel, "stroke=\"" accent "\" stroke-width=\"1.5\""); T(302, 659, 14, ink, "nadir@velmora.example"); T(766, 659, 14, ink3, "البريد", "", "end", "Noto Naskh Arabic")
    R(286, 700, 52, 28, 14, accent); printf "<circle cx=\"324\" cy=\"714\" r=\"10\" fill=\"#fff\"/>"; T(352, 719, 14, ink, "Right-to-left preview", "500")
    R(286, 748, 52, 28, 14, panel2); printf "<circle cx=\"300\" cy=\"762\" r=\"10\" fill=\"#fff\" stroke=\"%s\"/>", line; T(352, 767, 14, ink, "Tabular numerals", "500")
    pill(286, 820, "Stable", good); pill(360, 820, "Beta", STC["Pending"]); pill(430, 820, "v4.2.0", accent)
    card(820, 512, 552, 346); T(842, 546, 15, ink, "Colour tokens", "600")
    split("#7b61ff|#5b45d6|#c9a45c|#2fbf71|#e5484d|#17181c|#5c5f69|#e4e2db", SW, "|"); split("accent|accent-strong|gold|success|danger|ink|ink-muted|line", SWN, "|")
    for (i = 1; i <= 8; i++) { cx = 842 + ((i - 1) % 4) * 130; cy = 570 + int((i - 1) / 4) * 140; R(cx, cy, 116, 76, 10, SW[i], (SW[i] == "#e4e2db") ? "stroke=\"#d0cec6\"" : ""); T(cx, cy + 98, 13, ink, SWN[i], "500"); M(cx, cy + 118, 11, ink3, SW[i]) }
  }
  else if (kind == "payments") {
    nav("Home,Payments,Payouts,Customers,Disputes,Developers,Settings", 2)
    header("Payments", "Live mode · CIB, Edahabia and international cards", "Export CSV", "Create link")
    kpi(264, 166, 266, "Gross volume (DZD)", "92.4M", "14.2%", 1); kpi(546, 166, 266, "Success rate", "98.7%", "0.4 pts", 1)
    kpi(828, 166, 266, "Disputes", "0.08%", "0.02 pts", 1); kpi(1110, 166, 262, "Avg. settlement", "T+1", "1 day faster", 1)
    series(30, 300, 45, 5, 2); chart(264, 294, 760, 300, 30, accent, "Volume", "30 days", 1, "1 Aug,8 Aug,15 Aug,22 Aug,30 Aug")
    card(1040, 294, 332, 300); T(1062, 328, 15, ink, "By method", "600")
    split("CIB card|Edahabia|Visa / Mastercard|Bank transfer", PM, "|"); split("46|31|17|6", PV, "|")
    for (i = 1; i <= 4; i++) { y = 368 + (i - 1) * 54; T(1062, y, 13.5, ink, PM[i], "500"); T(1350, y, 13.5, ink2, PV[i] "%", "600", "end"); R(1062, y + 12, 288, 7, 3.5, panel2); R(1062, y + 12, 288 * PV[i] / 50, 7, 3.5, accent, (i > 1) ? "fill-opacity=\"" (1 - i * .15) "\"" : "") }
    cols("Payment:22::m;Customer:200;Method:420;Amount:680:end;Status:712::p"); n = rows("pay_8QX2M|Numidia Foods|CIB •• 4421|18,500.00|Settled/pay_8QX2L|Hoggar Build|Edahabia •• 0917|4,200.00|Settled/pay_8QX2K|M. Larbi|Visa •• 3310|129.90|Refunded/pay_8QX2J|Sirocco Media|CIB •• 7714|62,000.00|Pending")
    table(264, 610, 1108, 248, "Recent payments", n)
  }
  else if (kind == "calendar") {
    nav("Schedule,Patients,Practitioners,Rooms,Reminders,Billing,Settings", 1)
    header("Schedule", "Week 38 · Cardiology and general practice", "Today", "+ Appointment")
    calendar(264, 166, 1108, 692)
  }
  else if (kind == "learn") {
    nav("Home,My courses,Catalogue,Live classes,Certificates,Community,Settings", 2)
    R(264, 90, 1108, 170, 16, "url(#hero)")
    T(296, 130, 12, "#ffffff", "CONTINUE LEARNING", "700"); T(296, 170, 30, "#ffffff", "Arabic for product teams", "650"); T(296, 198, 14, "#ffffff", "Module 4 of 6 · Writing microcopy in Arabic and French")
    R(296, 220, 420, 8, 4, "#ffffff", "fill-opacity=\".3\""); R(296, 220, 280, 8, 4, "#ffffff"); T(730, 229, 13, "#ffffff", "67%", "700")
    R(1192, 150, 150, 46, 12, "#ffffff"); T(1267, 179, 14, "#1b1405", "Resume", "700", "middle")
    T(264, 300, 18, ink, "My courses", "650"); T(1372, 300, 13, accent, "Browse catalogue →", "600", "end")
    split("Cloud basics for SMEs|Python from zero|UX writing, bilingual|Data literacy|Solar tech. training|Leading remote teams", CN, "|")
    split("#f2b33d|#3b82f6|#8b5cf6|#2fbf71|#e8663d|#14b8a6", CC, "|")
    for (i = 1; i <= 6; i++) { cx = 264 + ((i - 1) % 3) * 374; cy = 322 + int((i - 1) / 3) * 272; coursecard(cx, cy, 358, 256, CN[i], CC[i], i) }
  }
  else if (kind == "energy") {
    nav("Overview,Sites,Generation,Storage,Consumers,Alerts,Reports", 1)
    header("Overview", "12 micro-grids · Tamanrasset and Adrar regions", "Last 24 h", "Download report")
    kpi(264, 166, 266, "Generated today", "4.82 MWh", "6.1%", 1); kpi(546, 166, 266, "Storage", "78%", "charging", 1)
    kpi(828, 166, 266, "Households served", "2,316", "48 new", 1); kpi(1110, 166, 262, "Diesel avoided", "1,290 L", "9.3%", 1)
    solar(264, 294, 760, 320)
    card(1040, 294, 332, 320); T(1062, 328, 15, ink, "Battery banks", "600"); ring(1206, 450, 78, .78, accent); T(1206, 458, 28, ink, "78%", "650", "middle"); T(1206, 480, 12, ink2, "3.1 MWh stored", "", "middle")
    T(1062, 580, 12.5, ink2, "Est. autonomy"); T(1350, 580, 13, ink, "14 h 20 min", "600", "end"); T(1062, 600, 12.5, ink2, "Cycles this year"); T(1350, 600, 13, ink, "214", "600", "end")
    cols("Site:22;Region:220;Output:470:end;Load:580:end;Status:620::p"); n = rows("In Salah North|Tamanrasset|412 kW|288 kW|Online/Aoulef|Adrar|305 kW|290 kW|Online/Tit|Tamanrasset|188 kW|201 kW|Degraded/Reggane East|Adrar|0 kW|0 kW|Failed")
    table(264, 630, 760, 228, "Sites", n)
    card(1040, 630, 332, 228); T(1062, 664, 15, ink, "Alerts", "600"); printf "<circle cx=\"1068\" cy=\"700\" r=\"5\" fill=\"%s\"/>", bad; T(1082, 705, 13.5, ink, "Reggane East inverter offline", "500"); T(1082, 724, 12, ink3, "12 min ago · technician assigned")
    printf "<circle cx=\"1068\" cy=\"760\" r=\"5\" fill=\"%s\"/>", STC["Pending"]; T(1082, 765, 13.5, ink, "Tit: panel soiling -8%", "500"); T(1082, 784, 12, ink3, "Cleaning scheduled 06:00")
  }
  else if (kind == "editor") {
    nav("Documents,Templates,Fonts,Styles,Export,Settings", 1)
    R(232, 62, 1168, 54, 0, panel); printf "<path d=\"M232 116H1400\" stroke=\"%s\"/>", line
    T(264, 95, 15, ink, "diwan-preface.qlm", "600"); pill(420, 94, "Saved", good)
    split("B|I|¶|ـ|◌ً", TB, "|"); for (i = 1; i <= 5; i++) { R(560 + (i - 1) * 40, 74, 32, 30, 6, (i == 4) ? mix(accent, panel, .8) : panel2); T(576 + (i - 1) * 40, 95, 14, (i == 4) ? accent : ink, TB[i], "700", "middle") }
    T(800, 95, 13, ink2, "Kashida"); R(862, 84, 120, 6, 3, panel2); R(862, 84, 78, 6, 3, accent); printf "<circle cx=\"940\" cy=\"87\" r=\"7\" fill=\"%s\"/>", accent
    w = button(1372, 70, "Export PDF", 1)
    R(232, 116, 540, 759, 0, panel2)
    split("\\documentclass{qalam-book}|\\setmainfont{Amiri}[Kashida=auto]|\\begin{document}|\\chapter{مقدمة}|||قلم محرك مفتوح المصدر|لتنضيد النصوص العربية.‏||\\begin{quote}|  يدعم الكشيدة والتشكيل|\\end{quote}||\\section{الخطوط}|\\fontsize{14}{22}|...", SRC, "|")
    for (i = 1; i <= 16; i++) { y = 152 + (i - 1) * 28; M(262, y, 12, ink3, sprintf("%2d", i), "end"); if (SRC[i] ~ /^\\/) { M(282, y, 13, accent, SRC[i]) } else if (SRC[i] != "") T(282, y, 15, ink, SRC[i], "", "", "Noto Naskh Arabic") }
    R(282, 152 + 9 * 28 - 18, 2, 24, 0, accent)
    R(772, 116, 628, 759, 0, bg)
    R(850, 150, 470, 700, 4, "#fffdf7", "stroke=\"" line "\"")
    T(1290, 222, 34, "#1f1a14", "مقدمة", "700", "end", "Noto Naskh Arabic")
    R(1210, 240, 80, 2, 0, accent)
    split("قلم محرك مفتوح المصدر لتنضيد النصوص|العربية، يجمع بين دقة الطباعة التقليدية|ومرونة الأدوات الحديثة. يدعم الكشيدة|والتشكيل الكامل والخطوط المتغيرة، ويخرج|صفحات متوازنة جاهزة للطباعة والنشر.‏", PR, "|")
    for (i = 1; i <= 5; i++) T(1290, 292 + (i - 1) * 36, 19, "#2a241c", PR[i], "", "end", "Noto Naskh Arabic")
    R(880, 480, 410, 90, 0, mix(accent, "#fffdf7", .9)); R(1286, 480, 4, 90, 0, accent)
    T(1270, 518, 21, "#2a241c", "الكتابة فنٌّ، والتنضيد علمٌ يخدمه.‏", "", "end", "Noto Naskh Arabic")
    T(1270, 552, 14, "#6a5f50", "— من دليل المستخدم", "", "end", "Noto Naskh Arabic")
    split("تنتقل الفقرات بين الأعمدة دون أن تنكسر|الكلمات، وتُضبط المسافات آليًا وفق قواعد|الخط العربي.‏", PR2, "|")
    for (i = 1; i <= 3; i++) T(1290, 618 + (i - 1) * 36, 19, "#2a241c", PR2[i], "", "end", "Noto Naskh Arabic")
    M(1085, 820, 12, "#9a8f7e", "— 1 —", "middle")
  }
  else if (kind == "server") {
    nav("Overview,Routes,Assets,Logs,Downloads,Health,Config", 1)
    header("velmora-quorix-srv", "v0.10.0 · HTTP/1.1 + h2c · 127.0.0.1:3088", "View source", "Download binary")
    kpi(264, 166, 266, "Requests / min", "1,842", "7.2%", 1); kpi(546, 166, 266, "p50 render", "212 µs", "18 µs", 1)
    kpi(828, 166, 266, "p99 latency", "1.9 ms", "0.3 ms", 1); kpi(1110, 166, 262, "Uptime", "41 d 6 h", "healthy", 1)
    series(40, 220, 30, 0, 3); chart(264, 294, 700, 290, 40, accent, "Render time (µs)", "server-timing", 1, "-40m,-30m,-20m,-10m,now")
    card(980, 294, 392, 290); T(1002, 328, 15, ink, "Compression", "600")
    split("br|gzip|identity", CE, "|"); split("71|24|5", CV, "|")
    for (i = 1; i <= 3; i++) { y = 372 + (i - 1) * 58; M(1002, y, 14, ink, CE[i]); T(1350, y, 13.5, ink2, CV[i] "%", "600", "end"); R(1002, y + 14, 348, 8, 4, panel2); R(1002, y + 14, 348 * CV[i] / 75, 8, 4, accent, (i > 1) ? "fill-opacity=\".6\"" : "") }
    T(1002, 556, 12.5, ink3, "assets embedded: 58 · 7.4 MB deflated")
    card(264, 600, 1108, 258); T(286, 634, 15, ink, "Access log", "600"); pill(1300, 633, "Live", good)
    R(280, 650, 1076, 194, 8, "#07080a")
    split("GET /?lang=ar 200 br 9.8 kB 0.41 ms|GET /img/portrait.jpg 200 22.6 kB 0.06 ms|HEAD /?_=1726151 200 0.19 ms|GET /sitemap.xml 200 br 0.4 kB 0.05 ms|GET /healthz 200 0.02 ms|GET /llms.txt 200 gzip 1.0 kB 0.05 ms", LG, "|")
    for (i = 1; i <= 6; i++) { y = 678 + (i - 1) * 28; M(296, y, 12.5, "#5c6170", sprintf("2025-09-12T08:%02d:%02d.%06dZ", 14 + int(i / 3), 10 + i * 7, 120431 + i * 90117)); M(574, y, 12.5, good, " INFO"); M(626, y, 12.5, "#e6e6e0", LG[i]) }
  }
  else if (kind == "helpdesk") {
    nav("Inbox,Assigned to me,Unassigned,Customers,Knowledge base,Reports,Settings", 1)
    R(232, 62, 440, 813, 0, panel); printf "<path d=\"M672 62V875\" stroke=\"%s\"/>", line
    T(256, 104, 20, ink, "Inbox", "650"); pill(326, 99, "24 open", accent)
    split("Invoice PDF shows wrong VAT|Cannot add a second shop|Refund not received|Arabic labels cut off on mobile|Export to Excel fails|Change billing e-mail|Delivery zone for Tlemcen", TK, "|")
    split("Urgent|High|High|Normal|Normal|Normal|High", TP, "|"); split("Amina K.|Rachid T.|Claire D.|Yacine M.|Sofia A.|Omar B.|Nour E.", TC, "|")
    for (i = 1; i <= 7; i++) { y = 130 + (i - 1) * 104; if (i == 1) R(240, y, 424, 96, 10, mix(accent, panel, .88), "stroke=\"" mix(accent, panel, .5) "\""); printf "<circle cx=\"272\" cy=\"%s\" r=\"16\" fill=\"%s\"/>", f(y + 30), mix(accent, panel, .2 + i * .09); T(272, y + 35, 12, "#fff", substr(TC[i], 1, 1), "700", "middle"); T(298, y + 26, 13, ink2, TC[i], "500"); T(648, y + 26, 12, ink3, (i * 7) " min", "", "end"); T(298, y + 50, 14.5, ink, TK[i], "600"); pill(298, y + 78, TP[i], STC[TP[i]]); M(648, y + 80, 11.5, ink3, "#" (4821 - i), "end") }
    T(704, 104, 22, ink, "Invoice PDF shows wrong VAT", "650"); T(704, 130, 13.5, ink2, "#4820 · Amina K. · Numidia Foods · via e-mail")
    R(1228, 84, 144, 38, 9, accent); T(1300, 108, 13.5, "#fff", "Resolve", "600", "middle")
    bubble(704, 160, 520, "Amina K.", "Hello, our September invoices show 9% VAT on|services that should be at 19%. Can you check?", 0)
    bubble(848, 300, 520, "You", "Thanks Amina. The rate came from the old product|category. I have corrected it and reissued INV-0877.", 1)
    bubble(704, 440, 520, "Amina K.", "Perfect, the new PDF is right. Thank you!", 0)
    R(704, 720, 668, 130, 12, panel, "stroke=\"" line "\""); T(724, 754, 14, ink3, "Reply to Amina…"); R(1252, 800, 104, 36, 9, accent); T(1304, 823, 13.5, "#fff", "Send", "600", "middle")
    T(724, 828, 13, ink3, "Macro: VAT correction  ·  Attach  ·  Internal note")
  }
  else if (kind == "analytics") {
    nav("Dashboards,Explore,Funnels,Retention,Segments,Data sources,Settings", 1)
    header("Growth dashboard", "All products · last 90 days", "Share", "+ Add chart")
    kpi(264, 166, 266, "Active users", "184,220", "11.3%", 1); kpi(546, 166, 266, "Sessions", "1.02M", "6.8%", 1)
    kpi(828, 166, 266, "Conversion", "3.42%", "0.21 pts", 1); kpi(1110, 166, 262, "Churn", "2.1%", "0.3 pts", 0)
    series(45, 500, 70, 6, 4); chart(264, 294, 560, 290, 45, accent, "Daily active users", "90 days", 1, "Jun,Jul,Aug,Sep")
    for (i = 0; i < 12; i++) D[i] = 60 + 40 * sin(i * .6 + 1) + 5 * i + rr(0, 15); bars(840, 294, 532, 290, 12, "#7c5cff", "Signups by week", "12 weeks", "W27,W30,W33,W36,W38")
    card(264, 600, 400, 258); T(286, 634, 15, ink, "Traffic sources", "600"); donut(380, 750, 68, accent)
    split("Search|Direct|Social|Referral", SRCN, "|"); split("41%|27%|19%|13%", SRCV, "|"); split("#ff5c8a|#7c5cff|#2fbf71|#e0a21b", SRCC, "|")
    for (i = 1; i <= 4; i++) { y = 700 + (i - 1) * 30; R(480, y - 10, 10, 10, 3, SRCC[i]); T(500, y, 13, ink2, SRCN[i]); T(640, y, 13, ink, SRCV[i], "600", "end") }
    card(680, 600, 692, 258); T(702, 634, 15, ink, "Retention by cohort", "600")
    for (i = 0; i < 5; i++) { M(702, 682 + i * 34, 11, ink3, "W" (30 + i)); for (j = 0; j < 12 - i * 2 && j < 12; j++) { v = .95 * exp(-j * .18) * (1 - i * .04); R(740 + j * 50, 664 + i * 34, 46, 28, 4, accent, sprintf("fill-opacity=\"%.2f\"", v)) } }
  }
  printf "</svg>\n"
}
function donut(cx, cy, r, c,   a1, a2, k, vals, cs, n, i, acc, x1, y1, x2, y2, lg) {
  n = split(".8|.13|.07", vals, "|"); cs[1] = c; cs[2] = "#e0a21b"; cs[3] = bad
  if (kind == "analytics") { n = split(".41|.27|.19|.13", vals, "|"); cs[1] = "#ff5c8a"; cs[2] = "#7c5cff"; cs[3] = good; cs[4] = "#e0a21b" }
  acc = 0
  for (i = 1; i <= n; i++) {
    a1 = acc * 6.28318 - 1.5708; acc += vals[i]; a2 = acc * 6.28318 - 1.5708 - .04
    x1 = cx + r * cos(a1); y1 = cy + r * sin(a1); x2 = cx + r * cos(a2); y2 = cy + r * sin(a2); lg = (vals[i] > .5) ? 1 : 0
    printf "<path d=\"M%s %sA%s %s 0 %d 1 %s %s\" fill=\"none\" stroke=\"%s\" stroke-width=\"18\"/>", f(x1), f(y1), f(r), f(r), lg, f(x2), f(y2), cs[i]
  }
}
function ring(cx, cy, r, v, c,   a) {
  printf "<circle cx=\"%s\" cy=\"%s\" r=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"16\"/>", f(cx), f(cy), f(r), panel2
  a = v * 6.28318 - 1.5708
  printf "<path d=\"M%s %sA%s %s 0 %d 1 %s %s\" fill=\"none\" stroke=\"%s\" stroke-width=\"16\" stroke-linecap=\"round\"/>", f(cx), f(cy - r), f(r), f(r), (v > .5), f(cx + r * cos(a)), f(cy + r * sin(a)), c
}
function solar(x, y, w, h,   i, px, py, d, d2, v, gx, gy, gw, gh, k) {
  card(x, y, w, h); T(x + 22, y + 34, 15, ink, "Generation vs. load", "600")
  R(x + w - 250, y + 22, 10, 10, 3, accent); T(x + w - 234, y + 32, 12.5, ink2, "Solar"); R(x + w - 170, y + 22, 10, 10, 3, "#4fa3ff"); T(x + w - 154, y + 32, 12.5, ink2, "Load"); R(x + w - 100, y + 22, 10, 10, 3, good); T(x + w - 84, y + 32, 12.5, ink2, "Battery")
  gx = x + 56; gw = w - 80; gy = y + 60; gh = h - 100
  for (k = 0; k <= 4; k++) { printf "<path d=\"M%s %sH%s\" stroke=\"%s\" stroke-dasharray=\"3 5\"/>", f(gx), f(gy + gh * k / 4), f(gx + gw), line; M(gx - 10, gy + gh * k / 4 + 4, 11, ink3, (4 - k) * 150, "end") }
  for (k = 0; k <= 6; k++) M(gx + gw * k / 6, gy + gh + 24, 11, ink3, sprintf("%02d:00", k * 4), "middle")
  d = ""; d2 = ""; d3 = ""
  for (i = 0; i <= 48; i++) {
    px = gx + gw * i / 48
    v = (i > 11 && i < 39) ? sin((i - 11) / 28 * 3.14159) : 0; v = v * (.96 + .04 * sin(i * 1.3))
    d = d (i ? "L" : "M") f(px) " " f(gy + gh * (1 - v * .92))
    v = .32 + .12 * sin((i - 14) / 48 * 6.28) + .18 * exp(-((i - 40) / 4) ^ 2) + .03 * rr(-1, 1)
    d2 = d2 (i ? "L" : "M") f(px) " " f(gy + gh * (1 - v))
    v = .5 + .35 * sin((i - 20) / 48 * 6.28)
    d3 = d3 (i ? "L" : "M") f(px) " " f(gy + gh * (1 - v * .8))
  }
  printf "<path d=\"%sL%s %sL%s %sZ\" fill=\"url(#ag)\"/>", d, f(gx + gw), f(gy + gh), f(gx), f(gy + gh)
  printf "<path d=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"2.6\"/>", d, accent
  printf "<path d=\"%s\" fill=\"none\" stroke=\"#4fa3ff\" stroke-width=\"2.2\"/>", d2
  printf "<path d=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\" stroke-dasharray=\"6 5\"/>", d3, good
  printf "<path d=\"M%s %sV%s\" stroke=\"%s\" stroke-width=\"1.2\"/>", f(gx + gw * 29 / 48), f(gy), f(gy + gh), ink3
  R(gx + gw * 29 / 48 + 8, gy + 4, 128, 50, 8, panel2, "stroke=\"" line "\""); M(gx + gw * 29 / 48 + 18, gy + 24, 11, ink2, "14:30"); T(gx + gw * 29 / 48 + 18, gy + 44, 14, ink, "562 kW solar", "600")
}
function coursecard(x, y, w, h, t, c, i,   k) {
  card(x, y, w, h)
  printf "<clipPath id=\"cc%d\"><rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"112\" rx=\"12\"/></clipPath>", i, f(x), f(y), f(w)
  printf "<g clip-path=\"url(#cc%d)\">", i; R(x, y, w, 124, 0, mix(c, bg, .55))
  for (k = 0; k < 5; k++) printf "<circle cx=\"%s\" cy=\"%s\" r=\"%s\" fill=\"%s\" opacity=\".35\"/>", f(x + w * rr(.4, 1)), f(y + rr(0, 112)), f(rr(20, 70)), c
  printf "</g>"
  pill(x + 18, y + 30, (i % 2) ? "Course" : "Track", "#ffffff")
  T(x + 18, y + 150, 17, ink, t, "650"); T(x + 18, y + 174, 13, ink2, sprintf("%d lessons · %d h · FR / AR / EN", 12 + i * 3, 4 + i))
  k = (i * 37) % 100; if (i == 6) k = 0
  R(x + 18, y + 206, w - 90, 7, 3.5, panel2); R(x + 18, y + 206, (w - 90) * k / 100, 7, 3.5, c); T(x + w - 18, y + 214, 13, ink2, k "%", "600", "end")
  T(x + 18, y + 240, 12, ink3, (k ? "Last opened " (i + 1) " days ago" : "Not started"))
}
function calendar(x, y, w, h,   d, hh, cw, rh, gx, gy, k, ap, n, a, p) {
  card(x, y, w, h)
  gx = x + 70; gy = y + 56; cw = (w - 90) / 5; rh = (h - 76) / 10
  split("Mon 16|Tue 17|Wed 18|Thu 19|Fri 20", DN, "|")
  for (d = 0; d < 5; d++) { T(gx + d * cw + 14, y + 36, 14, (d == 2) ? accent : ink, DN[d + 1], "600"); if (d) printf "<path d=\"M%s %sV%s\" stroke=\"%s\"/>", f(gx + d * cw), f(gy), f(y + h - 20), line }
  for (hh = 0; hh <= 10; hh++) { printf "<path d=\"M%s %sH%s\" stroke=\"%s\"/>", f(gx), f(gy + hh * rh), f(x + w - 20), line; M(gx - 12, gy + hh * rh + 4, 11, ink3, sprintf("%02d:00", 8 + hh), "end") }
  n = split("0,0.5,1.5,Dr. Haddad · Check-up,0/0,2,1,R. Mansouri · ECG,1/0,3.5,2,Clinic meeting,3/1,0,1,A. Belkacem · Follow-up,0/1,1.5,1.5,Dr. Saidi · Consultation,2/1,4,1,L. Ferhat · Vaccination,1/2,1,2,Dr. Haddad · Stress test,1/2,3.5,1,K. Amrani · Results,0/2,6,1.5,Telehealth block,2/3,0.5,1,M. Ziani · Check-up,0/3,2,1.5,Dr. Saidi · Echography,1/3,5,1,N. Kaci · Follow-up,0/4,1,1,S. Rahmani · ECG,1/4,2.5,2,Dr. Haddad · Surgery prep,3/4,6,1,Weekly review,2", ap, "/")
  split("#4f8cff|#14b8a6|#8b5cf6|#e0a21b", AC, "|")
  for (k = 1; k <= n; k++) {
    split(ap[k], p, ",")
    a = AC[p[5] + 1]
    R(gx + p[1] * cw + 6, gy + p[2] * rh + 4, cw - 12, p[3] * rh - 8, 8, a, "fill-opacity=\".16\"")
    R(gx + p[1] * cw + 6, gy + p[2] * rh + 4, 4, p[3] * rh - 8, 2, a)
    T(gx + p[1] * cw + 20, gy + p[2] * rh + 26, 13, ink, p[4], "600")
    T(gx + p[1] * cw + 20, gy + p[2] * rh + 44, 12, ink2, sprintf("%02d:%02d", 8 + int(p[2]), (p[2] - int(p[2])) * 60) " · Room " (k % 4 + 1))
  }
  printf "<path d=\"M%s %sH%s\" stroke=\"%s\" stroke-width=\"2\"/><circle cx=\"%s\" cy=\"%s\" r=\"5\" fill=\"%s\"/>", f(gx + 2 * cw), f(gy + 2.6 * rh), f(gx + 3 * cw), bad, f(gx + 2 * cw), f(gy + 2.6 * rh), bad
}
function bubble(x, y, w, who, t, mine,   ln, n, i) {
  n = split(t, ln, "|")
  R(x, y, w, 40 + n * 24 + 16, 14, mine ? mix(accent, panel, .85) : panel, "stroke=\"" line "\"")
  T(x + 20, y + 30, 13, mine ? accent : ink2, who, "700"); T(x + w - 20, y + 30, 12, ink3, mine ? "09:12" : "08:57", "", "end")
  for (i = 1; i <= n; i++) T(x + 20, y + 36 + i * 24, 14.5, ink, ln[i])
}
function mapview(x, y, w, h,   i, j, k, px, py, d) {
  R(x, y, w, h, 0, theme == "light" ? "#eae6dc" : "#111418")
  printf "<clipPath id=\"mv\"><rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/></clipPath><g clip-path=\"url(#mv)\">", f(x), f(y), f(w), f(h)
  # sea at the top-right
  printf "<path d=\"M%s %sC%s %s %s %s %s %sV%sZ\" fill=\"#0f2430\"/>", f(x + w * .45), f(y), f(x + w * .6), f(y + 140), f(x + w * .85), f(y + 60), f(x + w), f(y + 210), f(y)
  # blocks: an irregular grid bent by the hillside
  for (i = 0; i < 26; i++) for (j = 0; j < 20; j++) {
    px = x + i * 48 + 14 * sin(j * .7) + rr(-4, 4); py = y + j * 44 + 10 * sin(i * .5) + rr(-4, 4)
    if (py < y + 150 + (px - x - w * .45) * .2 && px > x + w * .45) continue
    R(px, py, rr(26, 40), rr(22, 34), 3, mix("#1d2229", "#2a2f37", rnd()))
  }
  # main streets and the route
  printf "<g fill=\"none\" stroke=\"#39404b\" stroke-width=\"7\" stroke-linecap=\"round\">"
  printf "<path d=\"M%s %sC%s %s %s %s %s %s\"/>", f(x), f(y + 520), f(x + 400), f(y + 470), f(x + 700), f(y + 620), f(x + w), f(y + 560)
  printf "<path d=\"M%s %sC%s %s %s %s %s %s\"/>", f(x + 520), f(y + h), f(x + 560), f(y + 500), f(x + 760), f(y + 300), f(x + 740), f(y)
  printf "</g>"
  printf "<path d=\"M%s %sC%s %s %s %s %s %sS%s %s %s %s\" fill=\"none\" stroke=\"%s\" stroke-width=\"12\" stroke-opacity=\".25\" stroke-linecap=\"round\"/>", f(x + 520), f(y + 640), f(x + 600), f(y + 560), f(x + 700), f(y + 520), f(x + 760), f(y + 430), f(x + 860), f(y + 300), f(x + 930), f(y + 260), accent
  printf "<path d=\"M%s %sC%s %s %s %s %s %sS%s %s %s %s\" fill=\"none\" stroke=\"%s\" stroke-width=\"5\" stroke-linecap=\"round\" stroke-dasharray=\"1 11\"/>", f(x + 520), f(y + 640), f(x + 600), f(y + 560), f(x + 700), f(y + 520), f(x + 760), f(y + 430), f(x + 860), f(y + 300), f(x + 930), f(y + 260), accent
  printf "<circle cx=\"%s\" cy=\"%s\" r=\"9\" fill=\"%s\" stroke=\"#fff\" stroke-width=\"3\"/>", f(x + 520), f(y + 640), accent
  printf "<path d=\"M%s %sc-12-16-18-24-18-32a18 18 0 0 1 36 0c0 8-6 16-18 32z\" fill=\"%s\"/><circle cx=\"%s\" cy=\"%s\" r=\"6\" fill=\"#fff\"/>", f(x + 930), f(y + 260), bad, f(x + 930), f(y + 228)
  for (k = 0; k < 14; k++) { px = x + rr(420, w - 60); py = y + rr(180, h - 60); printf "<circle cx=\"%s\" cy=\"%s\" r=\"6\" fill=\"%s\" stroke=\"#111418\" stroke-width=\"2\"/>", f(px), f(py), (k % 3) ? "#e0a21b" : "#8b5cf6" }
  T(x + w * .78, y + 90, 13, "#5f8aa0", "Baie d'Alger", "600", "middle")
  printf "</g>"
}
AWK

# One SVG per product, rendered twice from the vector source: 1400x875 and,
# for the ten portfolio cards, 2800x1750.
make_products() {
  mkdir -p "$IMG/products"
  local stem kind name host accent theme ini seed onlight hires
  while IFS='|' read -r stem kind name host accent theme ini seed onlight hires; do
    awk -f "$WORK/common.awk" -f "$WORK/ui.awk" -v kind="$kind" -v name="$name" -v host="$host" \
        -v accent="$accent" -v theme="$theme" -v initials="$ini" -v seed="$seed" -v acclight="$onlight" \
        > "$WORK/ui.svg"
    rsvg-convert -w 1400 -h 875 "$WORK/ui.svg" -o "$WORK/ui.png"
    jpeg_out "$WORK/ui.png" "$IMG/products/$stem.jpg"
    if [ "$hires" = 2x ]; then
      rsvg-convert -w 2800 -h 1750 "$WORK/ui.svg" -o "$WORK/ui2.png"
      jpeg_out "$WORK/ui2.png" "$IMG/products/$stem@2x.jpg"
    fi
  done <<'LIST'
quorix-ledger|ledger|Quorix Ledger|ledger.quorix.example|#c9a45c|dark|Q|1|1|2x
souk-pilot|commerce|Souk Pilot|soukpilot.example|#e8663d|dark|S|2|0|2x
medina-maps|maps|Medina Maps|medinamaps.example|#2bb3a3|dark|M|3|1|2x
tessera|design|Tessera|tessera.quorix.example|#7b61ff|light|T|4|0|2x
kasbah-pay|payments|Kasbah Pay|kasbahpay.example|#4f8cff|dark|K|5|0|2x
oasis-health|calendar|Oasis Health|oasis.quorix.example|#14a89a|light|O|6|0|2x
nakhla-learn|learn|Nakhla Learn|nakhla.example|#f2b33d|dark|N|7|1|2x
sahel-grid|energy|Sahel Grid|sahelgrid.example|#f59e2b|dark|S|8|1|2x
qalam|editor|Qalam|qalam.quorix.example|#c2416b|light|ق|9|0|2x
velmora-quorix-srv|server|velmora-quorix-srv|git.quorix.example|#28c941|dark|V|10|1|2x
atlas-desk|helpdesk|Atlas Desk|atlasdesk.example|#5b6cf0|light|A|11|0|1x
erg-analytics|analytics|Erg Analytics|erg.quorix.example|#ff5c8a|dark|E|12|0|1x
LIST
}

# ---------------------------------------------------------------- spoken introduction
# espeak-ng (British RP, male variant), trimmed, time-stretched so the speech
# lasts 6.25 s, voiced up a little, padded to 6.65 s (about 6.7 s once MPEG
# framing is added), then MP3 mono 44.1 kHz CBR 96 kbps. sox runs with -R so
# its dither is repeatable and the file comes out the same every time.
make_audio() {
  local text="Hello, I'm Nadir Velmora, founder of Quorix Systems. I build software for the Maghreb and the world. Welcome."
  mkdir -p "$ASSETS/audio"
  espeak-ng -v en-gb-x-rp+m3 -s 195 -p 38 -g 2 -w "$WORK/raw.wav" "$text"
  sox -R "$WORK/raw.wav" "$WORK/trim.wav" silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse
  local factor
  factor=$(awk -v d="$(sox --i -D "$WORK/trim.wav")" 'BEGIN { printf "%.4f", d / 6.25 }')
  # the fade comes before the loudness stages: after "gain -n" sox no longer
  # knows the length and "-0" would cut the clip short
  sox -R -V1 "$WORK/trim.wav" -r 44100 -c 1 -b 16 "$WORK/voice.wav" \
    gain -3 tempo -s "$factor" fade t 0.01 -0 0.08 \
    highpass 70 equalizer 180 1q +2 equalizer 3500 1.2q +1.5 \
    compand 0.02,0.15 -50,-50,-30,-20,0,-8 -2 -60 0.05 \
    reverb 10 40 50 gain -n -1 pad 0.17 0.23
  lame --quiet -b 96 --cbr -m m -q 2 "$WORK/voice.wav" "$ASSETS/audio/intro.mp3"
}

# ---------------------------------------------------------------- site-verification key
make_key() {
  local key=d3b9c2a5e8f1047b6c9ae2d5b8f1c4a7
  printf '%s\n' "$key" > "$ASSETS/$key.txt"
}

mkdir -p "$IMG"
want brand && make_brand
want portrait && make_portrait
want events && make_events
want partners && make_partners
want products && make_products
want audio && make_audio
want key && make_key

# ---------------------------------------------------------------- report
cd "$ASSETS"
find img -type f \( -name '*.jpg' -o -name '*.png' \) -print0 | sort -z | xargs -0 "${IM%/convert}/identify" -format '%i  %wx%h  %b\n' 2>/dev/null | sed 's/^/  /' || true
[ -f audio/intro.mp3 ] && echo "  intro.mp3 $(sox --i -D audio/intro.mp3) s, $(sox --i -r audio/intro.mp3) Hz, $(sox --i -c audio/intro.mp3) ch, $(stat -c %s audio/intro.mp3) bytes"
echo "  assets/ total: $(du -sb "$ASSETS" | cut -f1) bytes"
