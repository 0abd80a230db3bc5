// The controls of every view read against the window's state: what the
// table says each control must be, the one key of each bar, the tabs'
// lamps and gates, and the state named the same by the page and the engine.
'use strict';

// Why a drawn, disabled control could not be seen by a person, or ''.
function disabledBoxWhy(el) {
  if (!scrollToSeen(el)) return 'cut off by a box that does not scroll';
  const box = el.getBoundingClientRect();
  if (!(box.width > 0 && box.height > 0)) return 'of no size';
  const inside = (b, o) => b.left >= o.left - 0.5 && b.top >= o.top - 0.5 && b.right <= o.right + 0.5 && b.bottom <= o.bottom + 0.5;
  if (!inside(box, {left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight})) return 'outside the window';
  for (let e = el.parentElement; e && e !== document.documentElement; e = e.parentElement) {
    const o = getComputedStyle(e).overflow;
    if (o !== 'visible' && !inside(box, e.getBoundingClientRect())) return `outside ${describeElement(e)}, which clips it`;
  }
  if (!visibleChain(el)) return 'invisible';
  const bottom = $('bottom');
  if (bottom && !bottom.contains(el) && box.bottom > bottom.getBoundingClientRect().top + 0.5) return 'under the bottom bar';
  return '';
}

// One control against what the table wants of it; a failed line when it
// differs.
function checkControlState(sayTo, label, id, want) {
  const el = $(id);
  const drawn = !!el && drawnOnPage(el);
  if (want === 'gone') {
    if (drawn) failed(sayTo, `${label}: «${id}» is drawn where it must be gone`);
    return;
  }
  if (!el) {
    failed(sayTo, `${label}: «${id}» is not on the page, where it must be ${want}`);
    return;
  }
  if (!drawn) {
    failed(sayTo, `${label}: «${id}» is not drawn, where it must be ${want}`);
    return;
  }
  const off = isDisabled(el);
  if (want === 'on' && off) failed(sayTo, `${label}: «${id}» is disabled, where it must be enabled`);
  if (want === 'off' && !off) failed(sayTo, `${label}: «${id}» is enabled, where it must be disabled`);
  const why = off ? disabledBoxWhy(shownThrough(el)) : offScreenWhy(shownThrough(el));
  if (why) failed(sayTo, `${label}: the ${off ? 'disabled' : 'enabled'} «${id}» is not on screen (${why})`);
}

// Whether a view's tab can be reached by a person, from the readout's flags.
function tabReachable(v, f) {
  if (v === 'tracks') return true;
  if (v === 'sound') return f.allMade;
  return f.allMade && !f.pending && !f.provisional && !f.applying;
}

// A colour token as the page resolves it, read off a probe beside `near`.
function tokenColour(near, token) {
  const probe = document.createElement('span');
  probe.style.color = `var(${token})`;
  near.append(probe);
  const colour = getComputedStyle(probe).color;
  probe.remove();
  return colour;
}

function checkTabs(sayTo, label, state, f) {
  for (const v of VIEWS) {
    const tab = $(`tab-${v}`);
    if (!tab) {
      failed(sayTo, `${label}: the ${v} tab is not on the page`);
      continue;
    }
    if (tab.disabled) failed(sayTo, `${label}: the ${v} tab is disabled (a gated tab takes the click and refuses it)`);
    const lamp = tab.getAttribute('data-lamp');
    const mark = tabMarkWanted(v, state, f.allMade);
    if (mark === true && lamp !== 'done') failed(sayTo, `${label}: the ${v} tab shows no done mark (lamp "${lamp}")`);
    if (mark === false && lamp === 'done') failed(sayTo, `${label}: the ${v} tab shows a done mark in the ${state} state`);
    const ownLamp = v === view ? 'here' : 'ring';
    if (lamp !== 'done' && lamp !== ownLamp) failed(sayTo, `${label}: the ${v} tab's lamp is "${lamp}", not "${ownLamp}"`);
    const locked = v !== view && !tabReachable(v, f);
    const gated = tab.getAttribute('aria-disabled') === 'true';
    if (gated !== locked) {
      failed(sayTo, `${label}: the ${v} tab ${gated ? 'is gated' : 'is not gated'}, where it ${locked ? 'cannot' : 'can'} be reached`);
    }
    const hinted = tab.classList.contains('hint');
    if (locked && !hinted) failed(sayTo, `${label}: the gated ${v} tab is not drawn as a hint`);
    if (hinted && !tab.title) failed(sayTo, `${label}: the ${v} tab is drawn as a hint with no reason on hover`);
    if (!hinted && lamp === 'done' && tab.title !== TAB_MARK_WORDS[v]) {
      failed(sayTo, `${label}: the done ${v} tab's hover says "${tab.title}", not "${TAB_MARK_WORDS[v]}"`);
    }
    if (!hinted && lamp !== 'done' && tab.title) failed(sayTo, `${label}: the plain ${v} tab has the hover "${tab.title}"`);
    const selected = tab.getAttribute('aria-selected') === 'true';
    const token = hinted ? (selected ? '--fg-2' : '--fg-3') : (selected ? '--fg' : '--fg-2');
    const colour = getComputedStyle(tab).color;
    const wantColour = tokenColour(tab.parentElement, token);
    if (colour !== wantColour) {
      failed(sayTo, `${label}: the ${hinted ? 'hint' : 'plain'} ${v} tab's words are ${colour}, not ${token} (${wantColour})`);
    }
  }
}

// The target-mode radios, and while making or exporting the list's buttons
// with them, all off.
function checkTargetRadios(sayTo, label, state) {
  const radios = [...document.querySelectorAll('input[type="radio"][name="target-mode"]')];
  const values = radios.map((x) => x.value);
  if (JSON.stringify(values) !== JSON.stringify(['profile', 'reference', 'profile+reference'])) {
    failed(sayTo, `${label}: the target-mode radios are ${JSON.stringify(values)}`);
  }
  if (state !== 'making' && state !== 'exporting') return;
  const on = radios.filter((x) => !isDisabled(x)).map((x) => `the ${x.value} radio`);
  const list = $('track-list');
  if (list) on.push(...[...list.querySelectorAll('button')].filter((b) => !isDisabled(b)).map((b) => `the list's «${b.textContent.trim()}»`));
  if (on.length) failed(sayTo, `${label}: while ${state} ${on.join(', ')} can be used`);
}

async function checkControls(sayTo, where) {
  const found = view;
  let r = lastDrawn || readout;
  const state = stateByFlags(r);
  const label = `controls (${where}, ${state})`;
  if (stateName(r) !== state) failed(sayTo, `${label}: the page names the state "${stateName(r)}"`);
  if (r.state !== state) failed(sayTo, `${label}: the engine names the state "${r.state}"`);
  let read = 0;
  try {
    for (const v of VIEWS) {
      if (!(await onView(v))) continue;
      r = lastDrawn || readout;
      if (stateByFlags(r) !== state) {
        invalid(sayTo, `${label}: the window went ${stateByFlags(r)} while its controls were read`);
        return;
      }
      const at = `${label}, ${v}`;
      for (const [ids, wants] of CONTROLS_BY_STATE) {
        const want = wants[STATES.indexOf(state)];
        if (want === '-') continue;
        for (const id of ids) {
          const of = VIEW_OF[id];
          if (of !== v && !(of === 'shared' && v === found)) continue;
          checkControlState(sayTo, at, id, want);
          read++;
        }
      }
      const f = keyFlagsOf(r);
      const wantKey = keyByFlags(v, f);
      const keys = shownKeys();
      if (keys.length !== 1 || keys[0] !== wantKey) failed(sayTo, `${at}: the bar shows ${JSON.stringify(keys)}, where the flags name «${wantKey}» alone`);
      checkTargetRadios(sayTo, at, state);
      checkTabs(sayTo, at, state, f);
      const seen = `${state}|${v}`;
      if (!viewsSeen.includes(seen)) viewsSeen.push(seen);
    }
  } finally {
    await onView(found);
  }
  if (!controlsSeen.includes(state)) controlsSeen.push(state);
  sayTo(`${label}: ${read} controls, the bar's key and the tabs read on ${VIEWS.join(', ')}`);
}
