// ReleaseView: the Export view's pure functions. None reads or writes the
// document (except `showEnd`, on the field it is given) or calls the engine.
'use strict';

const ReleaseView = (() => {
  const ESCAPES = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'};

  // The page's one escaper of markup.
  function esc(s) {
    return String(s == null ? '' : s).replace(/[&<>"']/g, (c) => ESCAPES[c]);
  }

  // Signs made U+2212, where the number formatter is loaded.
  function signs(text) {
    return typeof TarvikFmt !== 'undefined' ? TarvikFmt.signs(text) : text;
  }

  function plural(k) {
    return k === 1 ? '' : 's';
  }

  function num1(v) {
    return typeof TarvikFmt !== 'undefined' ? TarvikFmt.num(v, 1) : Number(v).toFixed(1);
  }

  const FIELD_WORDS = Object.freeze({title: 'title', artist: 'artist', isrc: 'ISRC', export_base: 'file name'});
  const FILE_NAME_SENTENCE = 'The file name is the start of every file a track writes: the format and the file type are added after it, because one export writes several files. The default marks the file a master; for a release it also leads with the track number, so two tracks with the same name cannot write over each other.';
  const TABLE_WORDS = Object.freeze({number: '#', useDefault: 'use the default'});
  const COLUMNS = ['c-n', 'c-title', 'c-artist', 'c-isrc', 'c-fn', 'c-def'];

  // The refusal kept for a row's field: refused is a Map keyed "{index}|{field}".
  function refusalOf(refused, index, field) {
    if (!refused || typeof refused.get !== 'function') return null;
    return refused.get(`${index}|${field}`) || null;
  }

  // The names table's markup: a header and one row per track, every text escaped.
  function trackRows(tracks, albumArtist, refused) {
    const fs = esc(FILE_NAME_SENTENCE);
    const cols = COLUMNS.map((c) => `<col class="${c}">`).join('');
    const head = `<thead><tr><th>${TABLE_WORDS.number}</th><th>${FIELD_WORDS.title}</th><th>${FIELD_WORDS.artist}</th>` +
      `<th>${FIELD_WORDS.isrc}</th><th title="${fs}" data-explain="${fs}">${FIELD_WORDS.export_base}</th><th></th></tr></thead>`;
    const rows = (Array.isArray(tracks) ? tracks : []).map((t, i) => {
      const field = (name, attrs) => {
        const bad = refusalOf(refused, i, name);
        const value = bad ? bad.value : t && t[name] != null ? t[name] : '';
        const mark = bad ? ' class="bad-value" aria-invalid="true"' : '';
        const own = typeof attrs === 'function' ? attrs(value) : attrs;
        return `<input type="text" data-field="${name}" data-index="${i}" value="${esc(value)}"${mark}${own}>`;
      };
      return `<tr><td>${i + 1}</td>` +
        `<td>${field('title', ` placeholder="${esc(t && t.title_suggestion)}"`)}</td>` +
        `<td>${field('artist', ` placeholder="${esc(albumArtist)}"`)}</td>` +
        `<td>${field('isrc', ' spellcheck="false"')}</td>` +
        `<td data-explain="${fs}">${field('export_base', (v) => ` spellcheck="false" title="${esc(v)}" data-explain="${fs}"`)}</td>` +
        `<td><button data-default="${i}">${TABLE_WORDS.useDefault}</button></td></tr>`;
    });
    return `<table id="metadata-table"><colgroup>${cols}</colgroup>${head}<tbody>${rows.join('')}</tbody></table>`;
  }

  // The caret at the end of a file-name field, the field scrolled to its end.
  function showEnd(input) {
    if (!input || typeof input.value !== 'string') return;
    const end = input.value.length;
    try {
      input.setSelectionRange(end, end);
    } catch (e) {
      void e;
    }
    input.scrollLeft = input.scrollWidth;
  }

  // One line per refused field, in the order they were refused.
  function refusals(refused) {
    if (!refused || typeof refused.forEach !== 'function') return '';
    const lines = [];
    refused.forEach((r, key) => {
      const bar = String(key).indexOf('|');
      const index = Number(String(key).slice(0, bar));
      const field = String(key).slice(bar + 1);
      const word = FIELD_WORDS[field] || field;
      const end = field === 'export_base' ? ' — not saved; the file keeps its previous name.' : ' — not saved; the file keeps the previous value.';
      lines.push(`Track ${index + 1}, ${word} "${r.value}": ${r.msg}${end}`);
    });
    return lines.join('\n');
  }

  const indented = (list) => list.map((s) => `  ${s}`);

  // The summary beside "export": {hidden, count, list, open, wrote}.
  function willWrite(planned, shown, ready, wrote) {
    if (wrote) {
      const names = Array.isArray(wrote.written) ? wrote.written : [];
      const skipped = Array.isArray(wrote.skipped) ? wrote.skipped : [];
      const k = names.length;
      const m = skipped.length;
      let count = `wrote ${k} file${plural(k)}`;
      if (m > 0) count += ` · not written ${m}`;
      const lines = ['wrote:', ...indented(names)];
      if (m > 0) lines.push(`not written (${m}):`, ...indented(skipped.map(signs)));
      return {hidden: false, count, list: lines.join('\n'), open: !!shown, wrote: true};
    }
    if (!ready || !planned || !Array.isArray(planned.names)) return {hidden: true, count: '', list: '', open: false, wrote: false};
    const skipped = Array.isArray(planned.skipped) ? planned.skipped : [];
    const k = planned.names.length;
    const m = skipped.length;
    let count = `will write ${k} file${plural(k)}`;
    if (m > 0) count += ` · will not write ${m}`;
    const lines = ['will write:', ...indented(planned.names)];
    if (m > 0) lines.push(`will not write (${m}):`, ...indented(skipped.map(signs)));
    return {hidden: false, count, list: lines.join('\n'), open: !!shown, wrote: false};
  }

  // The number of files an export wrote.
  function filesWritten(done) {
    return done && Array.isArray(done.written) ? done.written.length : 0;
  }

  function stageLine(e) {
    return e.row ? `${e.stage} ${e.row}…` : `${e.stage}…`;
  }

  function writtenLine(e) {
    return `  ${e.stage}: ${e.name} — written (file ${Number(e.index) + 1} of ${e.total} for this track)`;
  }

  function doneLine(done) {
    const k = filesWritten(done);
    return `Done in ${num1(done.seconds)} s: ${k} file${plural(k)} written.`;
  }

  // The export's text: its head, a line per event, then its account.
  function exportLines(run) {
    if (!run) return '';
    const parts = [];
    if (run.head) parts.push(run.head);
    for (const e of Array.isArray(run.events) ? run.events : []) {
      if (!e) continue;
      if (e.kind === 'stage') parts.push(stageLine(e));
      else if (e.kind === 'cover') {
        if (e.done) parts.push(`the cover: ${e.name}`);
      } else if (e.done) parts.push(writtenLine(e));
    }
    const done = run.done;
    if (done) {
      const end = [];
      if (done.ok) {
        end.push(doneLine(done));
        if (done.landing) end.push(done.landing);
        const skipped = Array.isArray(done.skipped) ? done.skipped : [];
        if (skipped.length > 0) end.push(`not written (${skipped.length}):`, ...indented(skipped));
        for (const n of Array.isArray(done.notes) ? done.notes : []) end.push(n);
      } else {
        end.push(`The export failed: ${done.error || ''}`);
      }
      parts.push(...end.map(signs));
    }
    return parts.join('\n');
  }

  // The last action's sentence once an export is done: {text, warn}.
  function doneSentence(done, current) {
    if (!done || !current) return {text: '', warn: false};
    if (!done.ok) return {text: `The export failed: ${done.error || ''}`, warn: true};
    return {text: doneLine(done), warn: false};
  }

  // What follows a track's base in the names of its files: a delivery
  // (" 24-44.1.wav") or the MP3 (".mp3").
  const TRACK_FILE_END = /^(?: (?:16|24)-\d+(?:\.\d+)?\.(?:wav|aiff|flac)|\.mp3)$/;

  // The track a planned name belongs to: the longest base it begins with
  // that the rest of the name follows as a track's file. "Intro 24-48.wav"
  // begins with "Intro 2" too, yet is the file of "Intro".
  function ownerOf(name, sorted) {
    const text = String(name);
    for (const b of sorted) {
      if (text.startsWith(b.base) && TRACK_FILE_END.test(text.slice(b.base.length))) return b.t;
    }
    return null;
  }

  const FILE_MARK = '<svg class="fmark" viewBox="0 0 10 12" aria-hidden="true"><path d="M0.5 0.5 H6.5 L9.5 3.5 V11.5 H0.5 Z"></path></svg>';
  const TICK = '<svg class="tick" viewBox="0 0 12 12" aria-hidden="true"><path d="M2 6.4 L4.8 9 L10 3"></path></svg>';

  // The output panel: {head (its lines), html (one markup per file line),
  // names (each line's file), stage (the stage shown, or empty)}.
  function outputList(planned, bases, run, current) {
    const names = planned && Array.isArray(planned.names) ? planned.names : [];
    const sorted = (Array.isArray(bases) ? bases : [])
      .map((base, t) => ({base, t}))
      .filter((b) => typeof b.base === 'string' && b.base !== '')
      .sort((a, b) => b.base.length - a.base.length);
    const live = !!run && (!!current || !run.done);
    const running = !!run && !run.done && !run.ended;
    const written = new Map();
    let stage = '';
    if (live && run) {
      for (const e of Array.isArray(run.events) ? run.events : []) {
        if (!e) continue;
        if (e.kind === 'file' && e.done) written.set(String(e.name), {n: Number(e.index) + 1, of: e.total, hover: writtenLine(e)});
        else if (e.kind === 'stage') stage = stageLine(e);
      }
    }
    if (!running) stage = '';
    const orphans = [];
    const html = [];
    const lineNames = [];
    for (const name of names) {
      const t = ownerOf(name, sorted);
      if (t == null) {
        orphans.push(name);
        continue;
      }
      const w = written.get(String(name));
      const data = `data-t="${t}" data-name="${esc(name)}"`;
      if (w) {
        html.push(`<div class="file done" ${data} title="${esc(w.hover)}">${FILE_MARK}<span class="fname">${esc(name)}</span>` +
          `<span class="fstate">written · ${w.n} of ${esc(w.of)}</span>${TICK}</div>`);
      } else {
        html.push(`<div class="file${running ? ' wait' : ''}" ${data} title="${esc(name)}">${FILE_MARK}<span class="fname">${esc(name)}</span></div>`);
      }
      lineNames.push(String(name));
    }
    let head;
    if (running) head = [stage || 'will write:', ...orphans];
    else if (names.length === 0) head = [];
    else head = [live && run && run.done && run.done.ok ? 'wrote:' : 'will write:', ...orphans];
    return {head, html, names: lineNames, stage};
  }

  return Object.freeze({esc, FIELD_WORDS, FILE_NAME_SENTENCE, trackRows, showEnd, refusals, willWrite, filesWritten,
    exportLines, doneSentence, outputList});
})();
