// The About page as the application serves it: the version and build from
// "about_info", the two link buttons through "open_link", the stored theme;
// with --refuse-about, the refusal written where the build goes.
'use strict';

const bridge = window.shellBridge;
const text = (id) => $(id).textContent;

probe.run(async (args) => {
  const settled = await Promise.race([tarvikAbout.ready.then(() => true), probe.sleep(5000).then(() => false)]);
  await probe.report('started', settled, 'the start did not settle within 5 s');
  await probe.report('page-440-by-300', innerWidth === 440 && innerHeight === 300, `${innerWidth} × ${innerHeight}`);
  if (args.refuse_about) {
    await probe.report('refused-about-info-where-the-build-goes', text('about-build') === args.about_refusal &&
      text('about-version') === '' && root.getAttribute('data-theme') === 'dark', `"${text('about-build')}"`);
    await probe.snapshot('about-refused', []);
    return;
  }
  await probe.report('version-and-build', text('about-version') === '1.0.0' && text('about-build') === 'page probe',
    `${text('about-version')} ${text('about-build')}`);
  $('about-site').click();
  $('about-mail').click();
  let opened = [];
  for (let i = 0; i < 100 && opened.length < 2; i++) {
    await probe.sleep(20);
    opened = await bridge.invoke('links_opened', {});
  }
  await probe.report('links-open-site-and-mail', JSON.stringify(opened) === '["site","mail"]', JSON.stringify(opened));
  const stored = await bridge.invoke('get_theme', {});
  await probe.report('stored-theme-applied', root.getAttribute('data-theme-choice') === stored,
    `${stored} ${root.getAttribute('data-theme-choice')}`);
  await bridge.invoke('set_theme', {theme: 'light'});
  await until(() => root.getAttribute('data-theme') === 'light', 3000);
  await probe.report('theme-event-applied', root.getAttribute('data-theme') === 'light', root.getAttribute('data-theme'));
  const foot = $('about-foot');
  const fits = document.scrollingElement.scrollHeight <= innerHeight && foot.getBoundingClientRect().bottom <= innerHeight;
  await probe.report('nothing-scrolls', fits, `${document.scrollingElement.scrollHeight}`);
  await probe.report('no-nan-on-screen', noNan(document.body), document.body.innerText);
  await probe.snapshot('about-light', []);
});
