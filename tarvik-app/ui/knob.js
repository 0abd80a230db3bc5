// TarvikKnob: the Loudness knob (one SVG) over the asked loudness, and
// bindBands, which binds the Low, Mid and High text fields to the match
// graph's points both ways. No word of its own (the page gives them), no
// colour or size (the style sheets own them); it reports through bubbling
// events on its block.
'use strict';

const TarvikKnob = (() => {
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const C = 74;
  const R = 64;
  const START = 135;
  const SWEEP = 270;
  const TICK_IN = 58;
  const TICK_OUT = 70;
  const DRAG_RANGE_PX = 160;
  const HALF_SQRT = Math.SQRT1_2;

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  // The nearest tenth, halves upward (toward +∞).
  const tenth = (v) => Math.round(v * 10) / 10;
  const round6 = (v) => Math.round(v * 1e6) / 1e6;
  const d1 = (v) => v.toFixed(1);

  const px = (a, r) => C + r * Math.cos((a * Math.PI) / 180);
  const py = (a, r) => C + r * Math.sin((a * Math.PI) / 180);

  // The arc of radius 64 from angle a to b (degrees, SVG: clockwise).
  function arc(a, b) {
    const large = b - a > 180 ? 1 : 0;
    return `M${d1(px(a, R))} ${d1(py(a, R))} A${R} ${R} 0 ${large} 1 ${d1(px(b, R))} ${d1(py(b, R))}`;
  }

  function el(name, attrs, parent) {
    const e = document.createElementNS(SVG_NS, name);
    for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
    if (parent) parent.append(e);
    return e;
  }

  function gradients(defs, id) {
    const radial = (name, cx, cy, r, stops) => {
      const g = el('radialGradient', {id: `${id}-${name}`, cx, cy, r}, defs);
      for (const [offset, cls] of stops) el('stop', {offset, class: cls}, g);
    };
    radial('skirt', 0.5, 0.42, 0.6, [[0.7, 'cap-lo'], [1, 'knurl-b']]);
    radial('cap', 0.5, 0.22, 0.85, [[0, 'cap-hi'], [1, 'cap-lo']]);
    const sheen = el('linearGradient', {id: `${id}-sheen`, x1: 0, y1: 0, x2: 1, y2: 1}, defs);
    el('stop', {offset: 0, class: 'sheen-a'}, sheen);
    el('stop', {offset: 0.5, class: 'sheen-b'}, sheen);
    el('stop', {offset: 1, class: 'sheen-c'}, sheen);
  }

  let made = 0;

  function create(block, opts) {
    const o = opts || {};
    const words = o.words || {};
    const step = isFiniteNumber(o.step) ? o.step : 0.1;
    const bigStep = isFiniteNumber(o.bigStep) ? o.bigStep : 1.0;
    const id = `tarvik-knob-${++made}`;
    const emit = (name, value) => block.dispatchEvent(new CustomEvent(name, {bubbles: true, detail: {value}}));

    // ---- markup, built once ----
    const lbl = document.createElement('div');
    lbl.className = 'lbl';
    lbl.textContent = words.label || '';
    const knob = document.createElement('div');
    knob.className = 'knob';
    knob.setAttribute('role', 'slider');
    knob.setAttribute('aria-label', words.label || '');
    const svg = el('svg', {viewBox: '0 0 148 148', 'aria-hidden': 'true'}, knob);
    gradients(el('defs', {}, svg), id);
    el('path', {class: 'track-edge', d: arc(START, START + SWEEP)}, svg);
    el('path', {class: 'track', d: arc(START, START + SWEEP)}, svg);
    const glow = el('path', {class: 'value-glow', d: ''}, svg);
    const value = el('path', {class: 'value', d: ''}, svg);
    const reach = el('line', {class: 'reach', x1: C, y1: C - TICK_IN, x2: C, y2: C - TICK_OUT}, svg);
    const landing = el('line', {class: 'landing', x1: C, y1: C - TICK_IN, x2: C, y2: C - TICK_OUT}, svg);
    el('circle', {class: 'skirt', cx: C, cy: C, r: 50, fill: `url(#${id}-skirt)`}, svg);
    el('circle', {class: 'knurl-ground', cx: C, cy: C, r: 47.5}, svg);
    el('circle', {class: 'knurl', cx: C, cy: C, r: 47.5}, svg);
    const body = el('g', {class: 'body'}, svg);
    el('circle', {class: 'cap-shade', cx: C, cy: C + 1, r: 41}, body);
    el('circle', {class: 'cap', cx: C, cy: C, r: 40, fill: `url(#${id}-cap)`}, body);
    el('circle', {class: 'sheen', cx: C, cy: C, r: 40, fill: `url(#${id}-sheen)`}, body);
    const indicator = el('line', {class: 'indicator', x1: C, y1: C - 49, x2: C, y2: C - 41.5}, body);
    const big = el('g', {class: 'big'}, body);
    const number = el('text', {class: 'number num', x: C, y: C - 8, 'text-anchor': 'middle'}, big);
    const unit = el('text', {class: 'unit', x: C, y: C + 12, 'text-anchor': 'middle'}, big);
    unit.textContent = words.unit || '';
    const endY = C + R * HALF_SQRT + 18;
    const endDx = R * HALF_SQRT + 4;
    const lo = el('text', {class: 'end num', x: C - endDx, y: endY, 'text-anchor': 'middle'}, svg);
    const hi = el('text', {class: 'end num', x: C + endDx, y: endY, 'text-anchor': 'middle'}, svg);
    const how = document.createElement('div');
    how.className = 'how';
    const tp = document.createElement('div');
    tp.className = 'tp';
    block.append(lbl, knob, how, tp);

    const s = {
      min: -17, max: -12.5, reach: null, value: -14, applied: -14, landing: null, measured: false,
      tp: '', title: '', disabled: false, blank: false,
    };
    const shown = {};
    let lastDrawMs = 0;
    let hovered = false;
    let focused = false;
    let drag = null;

    const top = () => Math.max(s.min, s.max);
    const angle = (v) => START + SWEEP * clamp((v - s.min) / Math.max(1e-9, top() - s.min), 0, 1);

    // Writes a text, an attribute or a class only when it changed.
    function text(node, key, t) {
      if (shown[key] === t) return;
      shown[key] = t;
      node.textContent = t;
    }
    function attr(node, key, name, v) {
      if (shown[key] === v) return;
      shown[key] = v;
      if (v === null) node.removeAttribute(name);
      else node.setAttribute(name, v);
    }
    function mark(line, key, v) {
      const on = v !== null;
      attr(line, key + '-hidden', 'visibility', on ? null : 'hidden');
      if (on) attr(line, key + '-t', 'transform', `rotate(${d1(angle(v) - 270)} ${C} ${C})`);
    }

    // The number and its unit as one block centred on the cap both ways.
    // A knob in a hidden view has no box: asking for one would force the
    // whole page's layout (at start, before its first frame) only to learn
    // nothing. The observer below centres it once it is shown.
    function centre() {
      if (knob.closest('[hidden]')) return;
      let box;
      try {
        box = big.getBBox();
      } catch (_) {
        return;
      }
      if (!box || !(box.width > 0)) return;
      const dx = C - (box.x + box.width / 2);
      const dy = C - (box.y + box.height / 2);
      big.setAttribute('transform', `translate(${dx.toFixed(2)} ${dy.toFixed(2)})`);
    }

    function draw() {
      const t0 = performance.now();
      const a = angle(s.value);
      const d = a > START + 0.01 ? arc(START, a) : '';
      attr(value, 'value-d', 'd', d);
      attr(glow, 'glow-d', 'd', d);
      attr(indicator, 'ind', 'transform', `rotate(${d1(a - 270)} ${C} ${C})`);
      mark(reach, 'reach', s.reach !== null && s.reach > s.min && s.reach < top() ? s.reach : null);
      mark(landing, 'landing', s.landing);
      text(lo, 'lo', s.blank ? TarvikFmt.num(null) : TarvikFmt.num(s.min, 1));
      text(hi, 'hi', s.blank ? TarvikFmt.num(null) : TarvikFmt.num(top(), 1));
      const moved = Math.abs(s.value - s.applied) > 1e-9;
      const past = s.value > top() + 0.05 || s.value < s.min - 0.05;
      const n = moved || past ? TarvikFmt.num(s.value, 1) : s.landing !== null ? TarvikFmt.num(s.landing, 2) : TarvikFmt.num(null);
      const renumbered = shown.number !== n;
      text(number, 'number', n);
      number.classList.toggle('moved', moved);
      let line = '';
      if (!s.disabled) {
        if (moved) line = words.moved || '';
        else if (s.landing !== null) line = (s.measured ? words.measured : words.expected) || '';
      }
      text(how, 'how', line);
      text(tp, 'tp', TarvikFmt.signs(s.tp));
      knob.classList.toggle('off', s.disabled);
      knob.classList.toggle('hot', !s.disabled && (hovered || focused || drag !== null));
      attr(knob, 'title', 'title', s.title || null);
      attr(knob, 'vmin', 'aria-valuemin', String(s.min));
      attr(knob, 'vmax', 'aria-valuemax', String(top()));
      attr(knob, 'vnow', 'aria-valuenow', String(s.value));
      attr(knob, 'vtext', 'aria-valuetext', `${TarvikFmt.num(s.value, 1)} ${words.unit || ''}`.trim());
      attr(knob, 'dis', 'aria-disabled', s.disabled ? 'true' : null);
      attr(knob, 'tab', 'tabindex', s.disabled ? '-1' : '0');
      if (renumbered) centre();
      lastDrawMs = performance.now() - t0;
    }

    function set(state) {
      const g = state || {};
      // A number that is not finite keeps the old one.
      for (const k of ['min', 'max', 'value', 'applied']) if (isFiniteNumber(g[k])) s[k] = g[k];
      for (const k of ['reach', 'landing']) if (k in g) s[k] = isFiniteNumber(g[k]) ? g[k] : null;
      for (const k of ['measured', 'disabled', 'blank']) if (k in g) s[k] = !!g[k];
      for (const k of ['tp', 'title']) if (k in g) s[k] = typeof g[k] === 'string' ? g[k] : '';
      if (s.disabled) drag = null;
      draw();
    }

    // ---- gestures ----
    knob.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || s.disabled) return;
      try {
        knob.setPointerCapture(e.pointerId);
      } catch (_) {
        // A synthetic pointer cannot be captured: the knob's own events drag.
      }
      knob.focus();
      const start = clamp(s.value, s.min, top());
      drag = {y: e.clientY, start, last: start};
      e.preventDefault();
      draw();
    });
    knob.addEventListener('pointermove', (e) => {
      if (!drag || s.disabled) return;
      const v = clamp(tenth(drag.start - ((e.clientY - drag.y) * (top() - s.min)) / DRAG_RANGE_PX), s.min, top());
      if (v === drag.last) return;
      drag.last = v;
      s.value = v;
      draw();
      emit('tarvik-knob:input', v);
    });
    const release = () => {
      if (!drag) return;
      const d = drag;
      drag = null;
      draw();
      if (d.last !== d.start && !s.disabled) emit('tarvik-knob:change', d.last);
    };
    knob.addEventListener('pointerup', release);
    knob.addEventListener('pointercancel', release);
    knob.addEventListener('keydown', (e) => {
      const by = {ArrowUp: step, ArrowDown: -step, PageUp: bigStep, PageDown: -bigStep}[e.key];
      if (by === undefined || s.disabled) return;
      e.preventDefault();
      const v = clamp(tenth(clamp(s.value, s.min, top()) + by), s.min, top());
      if (v === s.value) return;
      s.value = v;
      draw();
      emit('tarvik-knob:change', v);
    });
    knob.addEventListener('pointerenter', () => {
      hovered = true;
      draw();
    });
    knob.addEventListener('pointerleave', () => {
      hovered = false;
      draw();
    });
    knob.addEventListener('focus', () => {
      focused = true;
      draw();
    });
    knob.addEventListener('blur', () => {
      focused = false;
      draw();
    });

    // Measured again when the knob gets a size and when the fonts have loaded.
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => centre()).observe(knob);
    if (document.fonts) {
      document.fonts.ready.then(centre);
      document.fonts.addEventListener('loadingdone', centre);
    }

    draw();
    return {
      element: block,
      knob,
      set,
      value: () => s.value,
      get lastDrawMs() {
        return lastDrawMs;
      },
    };
  }

  // ---- the band fields ----

  const BANDS = ['low', 'mid', 'high'];
  const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)$/;

  // A field's number: decimal text only; null for anything else.
  function fieldNumber(text) {
    if (typeof text !== 'string' || !DECIMAL.test(text)) return null;
    const v = Number(text);
    return Number.isFinite(v) ? v : null;
  }

  // One decimal, a negative zero as "0.0"; the field keeps the hyphen-minus.
  const fieldText = (v) => (v === 0 ? 0 : v).toFixed(1);

  function bindBands(inputs, graph, opts) {
    const o = opts || {};
    const step = isFiniteNumber(o.step) ? o.step : 0.5;
    let range = isFiniteNumber(o.range) ? o.range : 3;
    // Whether the graph's point follows a typed value from here: false where
    // the page redraws the graph itself from what the fields pend, in the
    // next frame, and a move here would only place it twice.
    const follow = o.follow !== false;
    const applied = {low: 0, mid: 0, high: 0};
    // While the binder dispatches the field's own events, its handlers stand by.
    let echo = false;

    const fields = BANDS.filter((b) => inputs && inputs[b]);

    function show(band, v) {
      const field = inputs[band];
      const t = tenth(v);
      const text = fieldText(t);
      if (field.value !== text) field.value = text;
      field.classList.toggle('moved', Math.abs(t - applied[band]) > 1e-9);
    }

    function fire(field, type) {
      echo = true;
      try {
        field.dispatchEvent(new Event(type, {bubbles: true}));
      } finally {
        echo = false;
      }
    }

    for (const band of fields) {
      const field = inputs[band];
      const onEdit = (e) => {
        if (echo) return;
        if (field.value.includes(',')) {
          const caret = field.selectionStart;
          field.value = field.value.replace(/,/g, '.');
          if (caret !== null) field.setSelectionRange(caret, caret);
        }
        const raw = fieldNumber(field.value);
        if (raw === null) return;
        const v = clamp(tenth(raw), -range, range);
        if (graph && follow) graph.setBand(band, v);
        if (e.type === 'change') show(band, v);
        else field.classList.toggle('moved', Math.abs(v - applied[band]) > 1e-9);
      };
      field.addEventListener('input', onEdit);
      field.addEventListener('change', onEdit);
      field.addEventListener('keydown', (e) => {
        if ((e.key !== 'ArrowUp' && e.key !== 'ArrowDown') || field.disabled) return;
        e.preventDefault();
        const n = fieldNumber(field.value);
        const k = (n === null ? 0 : n) / step;
        const next = e.key === 'ArrowUp' ? (Math.floor(k + 1e-9) + 1) * step : (Math.ceil(k - 1e-9) - 1) * step;
        field.value = fieldText(clamp(round6(next), -range, range));
        field.dispatchEvent(new Event('input', {bubbles: true}));
        field.dispatchEvent(new Event('change', {bubbles: true}));
      });
    }

    if (graph && graph.element) {
      const root = graph.element;
      const fieldOf = (e) => (e.detail && fields.includes(e.detail.band) ? inputs[e.detail.band] : null);
      root.addEventListener('tarvik-graph:input', (e) => {
        const field = fieldOf(e);
        if (!field || !isFiniteNumber(e.detail.value)) return;
        show(e.detail.band, e.detail.value);
        fire(field, 'input');
      });
      root.addEventListener('tarvik-graph:change', (e) => {
        const field = fieldOf(e);
        if (!field || !isFiniteNumber(e.detail.value)) return;
        show(e.detail.band, e.detail.value);
        if (e.detail.via === 'key') fire(field, 'input');
        fire(field, 'change');
      });
      root.addEventListener('tarvik-graph:reset', (e) => {
        const field = fieldOf(e);
        if (!field) return;
        echo = true;
        try {
          field.dispatchEvent(new MouseEvent('dblclick', {bubbles: true}));
        } finally {
          echo = false;
        }
      });
    }

    return {
      setRange(r) {
        if (!isFiniteNumber(r) || r < 0) return;
        range = r;
        for (const band of fields) {
          const field = inputs[band];
          field.setAttribute('min', String(-r));
          field.setAttribute('max', String(r));
          field.setAttribute('step', String(step));
        }
      },
      setValues(values, appliedValues) {
        const a = appliedValues || {};
        for (const band of fields) if (isFiniteNumber(a[band])) applied[band] = a[band];
        const v = values || {};
        for (const band of fields) {
          const field = inputs[band];
          if (!isFiniteNumber(v[band]) || field.ownerDocument.activeElement === field) continue;
          show(band, v[band]);
        }
      },
    };
  }

  return Object.freeze({create, bindBands, arc, tenth, fieldNumber});
})();
