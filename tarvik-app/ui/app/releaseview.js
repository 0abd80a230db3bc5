// ReleaseView: the Export view's pure functions. None reads or writes the
// document or calls the engine.
'use strict';

const ReleaseView = (() => {
  const ESCAPES = {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'};

  // The page's one escaper of markup.
  function esc(s) {
    return String(s == null ? '' : s).replace(/[&<>"']/g, (c) => ESCAPES[c]);
  }

  // The number of files an export wrote.
  function filesWritten(done) {
    return done && Array.isArray(done.written) ? done.written.length : 0;
  }

  return Object.freeze({esc, filesWritten});
})();
