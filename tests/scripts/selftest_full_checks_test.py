"""The full self-test run's checks from outside, on small folders made here:
each fault they exist to catch is caught, and a sound folder passes."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'scripts'))
import selftest_full_checks as checks  # noqa: E402


def tone(path, seconds=3, volume='0.1', track=None):
    args = ['ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i', f'sine=f=997:d={seconds}:sample_rate=44100',
            '-af', f'volume={volume}']
    if track is not None:
        args += ['-metadata', f'track={track}']
    if path.endswith('.flac'):
        args += ['-sample_fmt', 's16']
    subprocess.run(args + [path], check=True)


REPORT = """— — —
label      —

#  title  artist  ISRC  length    LUFS   dBTP   LU
1  —      —       —       0:03  {one}  -1.30  6.4
2  A b    —       —       0:03  {two}  -1.30  6.2

loudest to quietest: 0.00 dB
"""


class NullPair(unittest.TestCase):
    def test_pairs(self):
        with tempfile.TemporaryDirectory() as d:
            for name, body in [('make-1 master.wav', b'a'), ('make-2 master.wav', b'a'),
                               ('make-1 master.flac', b'b'), ('make-2 master.flac', b'c'),
                               ('make-1 master.aiff', b'd')]:
                with open(os.path.join(d, name), 'wb') as f:
                    f.write(body)
            problems = checks.null_pair(d)
            self.assertEqual(len(problems), 2, problems)
            self.assertTrue(any('differ' in p and 'flac' in p for p in problems))
            self.assertTrue(any('has no "make-2 master.aiff"' in p for p in problems))
            self.assertEqual(checks.null_pair(os.path.join(d, 'none')), [f'no null folder {d}/none'])


class ReleaseFolders(unittest.TestCase):
    # The two tracks and their loudness are made once and copied into each
    # case's folder: each ffmpeg costs about a third of a second to start.
    @classmethod
    def setUpClass(cls):
        cls.tracks = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tracks.cleanup)
        for n in (1, 2):
            tone(os.path.join(cls.tracks.name, f'track-{n} master 16-44.1.flac'), track=n)
        cls.lufs = checks.integrated(os.path.join(cls.tracks.name, 'track-1 master 16-44.1.flac'))

    def release(self, root, one, two, extra=()):
        folder = os.path.join(root, 'Album')
        os.makedirs(folder)
        for n in (1, 2):
            shutil.copy(os.path.join(self.tracks.name, f'track-{n} master 16-44.1.flac'), folder)
        lufs = self.lufs
        with open(os.path.join(folder, 'Album report.txt'), 'w', encoding='utf-8') as f:
            f.write(REPORT.format(one=f'{lufs + one:.2f}', two=f'{lufs + two:.2f}'))
        for name in extra:
            os.makedirs(os.path.join(root, name)) if name.endswith(')') else open(os.path.join(folder, name), 'w').close()
        return folder

    def test_sound_release_passes(self):
        with tempfile.TemporaryDirectory() as d:
            self.release(d, 0.0, 0.05)
            self.assertEqual(checks.release_folders(d, {}), [])

    def test_each_fault_is_named(self):
        with tempfile.TemporaryDirectory() as d:
            self.release(d, 0.0, 0.2, extra=('stale.txt', 'Album (writing…)'))
            problems = checks.release_folders(d, {})
            self.assertTrue(any('track-2 master 16-44.1.flac measures' in p for p in problems), problems)
            self.assertTrue(any('"stale.txt"' in p for p in problems), problems)
            self.assertTrue(any('staging folder' in p for p in problems), problems)
            self.assertFalse(any('track-1' in p for p in problems), problems)

    def test_a_file_whose_format_is_not_its_name(self):
        with tempfile.TemporaryDirectory() as d:
            folder = self.release(d, 0.0, 0.0)
            shutil.copy(os.path.join(folder, 'track-2 master 16-44.1.flac'), os.path.join(folder, 'track-2 master 24-48.flac'))
            problems = checks.release_folders(d, {})
            self.assertEqual(problems, [f'{folder}/track-2 master 24-48.flac is 16-bit at 44100 Hz, its name says 24-bit at 48000 Hz'])

    def test_an_mp3_needs_its_trim(self):
        with tempfile.TemporaryDirectory() as d:
            folder = self.release(d, 0.0, 0.0)
            tone(os.path.join(folder, 'track-1 master.mp3'), track=1)
            self.assertTrue(any('no MP3 trim' in p for p in checks.release_folders(d, {})))
            got = checks.integrated(os.path.join(folder, 'track-1 master.mp3'))
            want = checks.integrated(os.path.join(folder, 'track-1 master 16-44.1.flac'))
            self.assertEqual(checks.release_folders(d, {os.path.join(folder, 'track-1 master.mp3'): got - want}), [])

    def test_no_report_and_a_track_without_files(self):
        with tempfile.TemporaryDirectory() as d:
            folder = self.release(d, 0.0, 0.0)
            os.remove(os.path.join(folder, 'track-2 master 16-44.1.flac'))
            self.assertEqual(checks.release_folders(d, {}), [f'{folder}: track 2 of the report has no file'])
            os.remove(os.path.join(folder, 'Album report.txt'))
            self.assertEqual(checks.release_folders(d, {}), [f'{d} holds no release folder with a report'])


class ForceInvalid(unittest.TestCase):
    ATTEMPTS = [f'[page 1.0] #{i} autotest: flurry attempt {i} of 3 INVALID — click 2 came 61.0 ms after click 1, '
                'whose settle of 40 ms had run out: it was sent (gaps 61.0 ms)' for i in (1, 2, 3)]
    EMPTY = ('[page 1.0] #3 autotest: flurry attempt 3 of 3 INVALID — no end of the track lies outside both the '
             'selection and the held region')
    DRIVER = ("[page 1.0] #3 autotest: FAILED — flurry attempt 1: the driver's fault — no flurry fits the track "
              "(2880000 frames, the selection 0–960000, held 0–2880000): the plan of the clicks is wrong")
    LEG = '[page 1.0] #4 autotest: FAILED (INVALID) — every one of 3 flurries was unmeasurable'
    SUMMARY = '[page 1.0] #5 autotest: FAILED 1 check(s): autotest: FAILED (INVALID) — every one of 3 flurries was unmeasurable'

    def test_table(self):
        cases = [
            (self.ATTEMPTS + [self.LEG, self.SUMMARY], 0),
            (self.ATTEMPTS[:2] + [self.LEG, self.SUMMARY], 1),
            (self.ATTEMPTS + [self.LEG, '[page 1.0] #6 autotest: FAILED — the cover was refused', self.SUMMARY], 1),
            (['[page 1.0] #1 autotest: done'], 1),
            # An attempt made INVALID by finding nothing to click is no timing fault.
            (self.ATTEMPTS[:2] + [self.EMPTY, self.LEG, self.SUMMARY], 1),
            # A flurry with no plan is the driver's fault: a failure of its own, and named.
            ([self.DRIVER, self.SUMMARY], 3),
        ]
        for log, want in cases:
            self.assertEqual(len(checks.force_invalid(log)), want, log)


class Snapshots(unittest.TestCase):
    def test_every_snapshot_said_with_its_picture_at_the_outer_size(self):
        with tempfile.TemporaryDirectory() as d:
            log = ['[screen 1.0] main window, resized to a page of 1100 × 760: monitor; size 1100 × 785 (physical px)',
                   '[screen 1.0] main window, resized to a page of 1400 × 900: monitor; size 1400 × 925 (physical px)']
            pictures = {}
            for w, h in [(1100, 785), (1400, 925), (1400, 924)]:
                pictures[(w, h)] = os.path.join(d, f'{w}x{h}.bin')
                subprocess.run(['ffmpeg', '-v', 'error', '-f', 'lavfi', '-i', f'color=c=gray:s={w}x{h},format=rgb24',
                                '-frames:v', '1', '-f', 'image2', '-c:v', 'png', pictures[(w, h)]], check=True)
            for size, (w, h) in [('1100x760', (1100, 785)), ('1400x900', (1400, 925))]:
                for snap in checks.SNAPS:
                    key = f'{snap}-{size}'
                    log.append(f'[page 1.0] #1 autotest: snapshot {key}: 10 elements, 100 bytes, /x/{key}.html')
                    high = h - 1 if key == 'log-open-1400x900' else h
                    shutil.copy(pictures[(w, high)], os.path.join(d, f'{key}-light.png'))
            log = [l for l in log if 'sound-made-1100x760' not in l]
            problems = checks.snapshots(log, d)
            self.assertEqual(len(problems), 2, problems)
            self.assertTrue(any('sound-made-1100x760 was never said' in p for p in problems))
            self.assertTrue(any('log-open-1400x900-light.png decodes at (1400, 924)' in p for p in problems))


if __name__ == '__main__':
    unittest.main()
