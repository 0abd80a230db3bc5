// TarvikWaves: the Sound view's two waveform lanes, A (your file) above and
// B (the master) below, drawn from the peaks the engine sends; the selection
// across both, the playhead on the side heard, and the time ruler under
// them. A press decides click against drag; the page decides what each
// means. Colours are read from the style tokens at draw time; words come
// from the page.
'use strict';

const TarvikWaves = (() => {
  const DRAG_PX = 3;
  const TICK_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800];
  const MIN_TICK_PX = 64;
  const MARGIN_PX = 2;
  const EDGE_ALPHA = 0.55;
  const PLAYED_ALPHA = 0.14;
  const STOPPED_ALPHA = 0.5;
  const GLOW_BLUR = 6;
  // A length no track has would otherwise write labels without end.
  const MAX_TICKS = 10000;

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const tenth = (v) => Math.round(v * 10) / 10;
  const ratio = () => (typeof devicePixelRatio === 'number' && devicePixelRatio > 0 ? devicePixelRatio : 1);

  // Minutes and seconds: "0:12", "1:05", "12:00"; "0:00" for no number.
  function mss(seconds) {
    if (!isFiniteNumber(seconds)) return '0:00';
    const s = Math.max(0, Math.floor(seconds + 1e-6));
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
  }

  // "20 s", "15.5 s": the nearest tenth, halves upward.
  function lengthWords(seconds) {
    const t = tenth(seconds);
    return `${TarvikFmt.num(t, Number.isInteger(t) ? 0 : 1)} s`;
  }

  // "0:20–0:40 (20 s)"; empty without a rate or when to ≤ from.
  function selectionWords(from, to, rate) {
    if (!isFiniteNumber(rate) || rate <= 0 || !isFiniteNumber(from) || !isFiniteNumber(to) || to <= from) return '';
    return `${mss(from / rate)}\u2013${mss(to / rate)} (${lengthWords((to - from) / rate)})`;
  }

  // The ruler's ticks {s, x (0…1), label}; none unless the length and the
  // width are finite and above 0.
  function ticks(frames, rate, width) {
    const length = frames / rate;
    if (!isFiniteNumber(length) || !(length > 0) || !isFiniteNumber(width) || !(width > 0)) return [];
    let step = TICK_STEPS[TICK_STEPS.length - 1];
    for (const s of TICK_STEPS) {
      if ((s / length) * width >= MIN_TICK_PX) {
        step = s;
        break;
      }
    }
    const out = [];
    for (let i = 0; i < MAX_TICKS; i++) {
      const t = i * step;
      if (t > length + 1e-9) break;
      out.push({s: t, x: t / length, label: mss(t)});
    }
    return out;
  }

  const isPair = (p) => Array.isArray(p) && p.length >= 2 && isFiniteNumber(p[0]) && isFiniteNumber(p[1]);

  // One lane's shape, its channels merged: a 1-px bar per pixel column from
  // the greatest maximum to the least minimum of the bins under it. Bins a
  // channel does not have, and pairs that are not two finite numbers, are
  // skipped.
  function envelope(canvas, peaks, colour, frames, margin) {
    const ctx = canvas.getContext('2d');
    const W = canvas.width;
    const H = canvas.height;
    ctx.clearRect(0, 0, W, H);
    if (!peaks || !Array.isArray(peaks.channels) || peaks.channels.length === 0) return;
    const channels = peaks.channels.filter(Array.isArray);
    const n = Array.isArray(peaks.channels[0]) ? peaks.channels[0].length : 0;
    const bins = isFiniteNumber(peaks.bins) ? peaks.bins : n;
    const perBin = isFiniteNumber(peaks.frames_per_bin) ? peaks.frames_per_bin : 0;
    const total = isFiniteNumber(frames) && frames > 0 ? frames : isFiniteNumber(peaks.frames) ? peaks.frames : 0;
    const span = (bins * perBin) / Math.max(1, total);
    if (n === 0 || !(span > 0) || !isFiniteNumber(span)) return;
    const mid = H / 2;
    const half = Math.max(1, H / 2 - (isFiniteNumber(margin) ? margin : MARGIN_PX) * ratio());
    ctx.fillStyle = colour;
    for (let x = 0; x < W; x++) {
      const b0 = Math.floor(((x / W) * n) / span);
      if (b0 >= n) break;
      const b1 = Math.max(b0 + 1, Math.floor((((x + 1) / W) * n) / span));
      let lo = 1;
      let hi = -1;
      for (const ch of channels) {
        const end = Math.min(b1, ch.length);
        for (let b = b0; b < end; b++) {
          const p = ch[b];
          if (!isPair(p)) continue;
          if (p[0] < lo) lo = p[0];
          if (p[1] > hi) hi = p[1];
        }
      }
      if (hi < lo) continue;
      const top = mid - hi * half;
      ctx.fillRect(x, top, 1, Math.max(1, mid - lo * half - top));
    }
  }

  // A style token as the page computes it now, trimmed.
  function token(name, el) {
    const at = el || document.documentElement;
    return getComputedStyle(at).getPropertyValue(name).trim();
  }

  function create(opts) {
    const o = opts || {};
    const words = o.words || {};
    const root = o.root || o.a.parentElement;
    const emit = (name, detail) => root.dispatchEvent(new CustomEvent(name, {bubbles: true, detail}));

    function lane(el, side) {
      const peaksC = document.createElement('canvas');
      peaksC.className = 'peaks-c';
      const overC = document.createElement('canvas');
      overC.className = 'over-c';
      el.prepend(peaksC, overC);
      let says = el.querySelector('.says');
      if (!says) {
        says = document.createElement('p');
        says.className = 'says';
        el.append(says);
      }
      return {el, side, peaksC, overC, says, key: '', peaks: undefined};
    }
    const lanes = [lane(o.a, 'input'), lane(o.b, 'master')];

    const state = {
      data: null,
      frames: 0,
      rate: 0,
      from: 0,
      to: 0,
      active: null,
      playhead: null,
      playing: false,
      rulerKey: '',
      selText: null,
      lastPeaksMs: 0,
      lastOverlayMs: 0,
    };

    // Sized to its displayed size in device pixels; true when that changed.
    function fit(canvas) {
      const r = ratio();
      const w = Math.max(1, Math.round(canvas.clientWidth * r));
      const h = Math.max(1, Math.round(canvas.clientHeight * r));
      if (canvas.width === w && canvas.height === h) return false;
      canvas.width = w;
      canvas.height = h;
      return true;
    }

    function drawOverlay(l) {
      const c = l.overC;
      const ctx = c.getContext('2d');
      const W = c.width;
      const H = c.height;
      ctx.clearRect(0, 0, W, H);
      const frames = state.frames;
      if (!(frames > 0)) return;
      const px = Math.max(1, Math.round(ratio()));
      const xOf = (f) => (f / frames) * W;
      const selected = state.to > state.from;
      if (selected) {
        const x0 = Math.round(xOf(state.from));
        const x1 = Math.round(xOf(state.to));
        ctx.fillStyle = token('--accent-soft');
        ctx.fillRect(x0, 0, Math.max(1, x1 - x0), H);
        ctx.globalAlpha = EDGE_ALPHA;
        ctx.fillStyle = token('--accent-fill');
        ctx.fillRect(x0, 0, px, H);
        ctx.fillRect(x1 - px, 0, px, H);
        ctx.globalAlpha = 1;
      }
      const heard = state.playhead !== null && (state.active === null || state.active === l.side);
      if (!heard) return;
      if (state.playing && selected && state.playhead > state.from) {
        const x0 = xOf(state.from);
        ctx.globalAlpha = PLAYED_ALPHA;
        ctx.fillStyle = token('--accent-fill');
        ctx.fillRect(x0, 0, xOf(Math.min(state.playhead, state.to)) - x0, H);
        ctx.globalAlpha = 1;
      }
      ctx.globalAlpha = state.playing ? 1 : STOPPED_ALPHA;
      ctx.fillStyle = token('--playhead');
      const k = parseFloat(token('--glow-k'));
      if (state.playing && k > 0) {
        ctx.shadowColor = token('--glow');
        ctx.shadowBlur = GLOW_BLUR * k * ratio();
      }
      ctx.fillRect(Math.round((state.playhead / frames) * W), 0, px, H);
      ctx.shadowBlur = 0;
      ctx.shadowColor = 'transparent';
      ctx.globalAlpha = 1;
    }

    function overlay() {
      const t0 = performance.now();
      for (const l of lanes) drawOverlay(l);
      state.lastOverlayMs = performance.now() - t0;
    }

    function writeSelection() {
      const text = selectionWords(state.from, state.to, state.rate);
      if (o.selLine && text !== state.selText) {
        o.selLine.textContent = text;
        state.selText = text;
      }
    }

    function ruler() {
      writeSelection();
      const axis = o.axis;
      if (!axis) return;
      const list = ticks(state.frames, state.rate, axis.clientWidth);
      const key = list.map((t) => `${t.label}@${t.x}`).join(' ');
      if (key === state.rulerKey) return;
      state.rulerKey = key;
      const spans = list.map((t, i) => {
        const span = document.createElement('span');
        span.textContent = t.label;
        span.style.left = `${t.x * 100}%`;
        if (i === 0) span.classList.add('first');
        if (t.x > 0.97) span.classList.add('last');
        return span;
      });
      axis.replaceChildren(...spans);
    }

    function draw(force) {
      const t0 = performance.now();
      let drew = false;
      const wave = token('--wave');
      const accent = token('--accent-fill');
      for (const l of lanes) {
        const resized = fit(l.peaksC);
        fit(l.overC);
        const d = state.data;
        const peaks = d ? (l.side === 'input' ? d.source : d.master) || null : null;
        const key = `${l.peaksC.width}x${l.peaksC.height} ${wave} ${accent} ${state.frames}`;
        if (force || resized || key !== l.key || peaks !== l.peaks) {
          const frames = state.frames > 0 ? state.frames : peaks && peaks.frames;
          envelope(l.peaksC, peaks, l.side === 'input' ? wave : accent, frames, MARGIN_PX);
          l.key = key;
          l.peaks = peaks;
          drew = true;
        }
        l.el.classList.toggle('inactive', state.active !== null && state.active !== l.side);
      }
      if (drew) state.lastPeaksMs = performance.now() - t0;
      overlay();
      const b = lanes[1];
      const says = state.frames > 0 && !(state.data && state.data.master) ? words.notMade || '' : '';
      if (b.says.textContent !== says) b.says.textContent = says;
      ruler();
    }

    // ---- press, drag, click ----

    let press = null;
    const frameAt = (l, clientX) => {
      const r = l.el.getBoundingClientRect();
      return Math.round((clamp(clientX - r.left, 0, r.width) / Math.max(1, r.width)) * state.frames);
    };
    for (const l of lanes) {
      l.el.addEventListener('pointerdown', (e) => {
        if (e.button !== 0 || !(state.frames > 0)) return;
        try {
          l.el.setPointerCapture(e.pointerId);
        } catch (_) {
          // A synthetic pointer cannot be captured: it drags on the lane's own events.
        }
        press = {l, frame: frameAt(l, e.clientX), x: e.clientX, dragging: false};
        e.preventDefault();
      });
      l.el.addEventListener('pointermove', (e) => {
        if (!press || press.l !== l) return;
        if (!press.dragging && Math.abs(e.clientX - press.x) > DRAG_PX) press.dragging = true;
        if (!press.dragging) return;
        const f = frameAt(l, e.clientX);
        state.from = Math.min(press.frame, f);
        state.to = Math.max(press.frame, f);
        overlay();
        writeSelection();
      });
      const release = (e) => {
        if (!press || press.l !== l) return;
        const p = press;
        press = null;
        if (p.dragging) {
          if (state.to > state.from) emit('tarvik-waves:select', {from: state.from, to: state.to});
          return;
        }
        const frame = frameAt(l, e.clientX);
        emit('tarvik-waves:click', {frame, inside: state.from <= frame && frame < state.to});
      };
      l.el.addEventListener('pointerup', release);
      l.el.addEventListener('pointercancel', release);
    }

    if (typeof ResizeObserver === 'function') {
      const watch = new ResizeObserver(() => draw(false));
      for (const l of lanes) watch.observe(l.el);
    }

    const count = (v) => (isFiniteNumber(v) && v > 0 ? v : 0);
    return {
      element: root,
      setData(payload) {
        state.data = payload && typeof payload === 'object' ? payload : null;
        draw(false);
      },
      setTrack(frames, rate) {
        state.frames = count(frames);
        state.rate = count(rate);
        draw(false);
      },
      setSelection(from, to) {
        const ok = isFiniteNumber(from) && isFiniteNumber(to);
        state.from = ok ? from : 0;
        state.to = ok ? to : 0;
        overlay();
        ruler();
      },
      setActive(side) {
        state.active = side === 'input' || side === 'master' ? side : null;
        draw(false);
      },
      setPlayhead(frame, playing) {
        state.playhead = isFiniteNumber(frame) ? frame : null;
        state.playing = !!playing;
        overlay();
      },
      draw: (force) => draw(!!force),
      overlay,
      get lastPeaksMs() {
        return state.lastPeaksMs;
      },
      get lastOverlayMs() {
        return state.lastOverlayMs;
      },
    };
  }

  return Object.freeze({create, selectionWords, ticks, mss, envelope, token});
})();
