"""Two builds' command-line exports of a table of sources, compared byte for
byte: every file each writes (the rows in every container and the MP3),
its exit status and its progress lines with the times taken out.

A change to how a file is held while it is analysed and exported must not
move a bit of what is written. The table covers the sources whose samples
32-bit floats hold exactly (16- and 24-bit integer, 32-bit float) and one
they do not (32-bit integer), the containers a source comes in (WAV, AIFF,
FLAC), one channel, 96 kHz and a length that ends inside a one-second
block; and the ways of exporting (the analysis' own master, a master made
again under moved controls, the clipper's profile, the preview's check, the
window's export as the release mode runs it).

Usage: same_bits_table.py <before program> <after program> [--quick]
       (--quick: the first case of each source only)
Exit status 0 when every case is the same; the first differences are named.
"""
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile

# name, sox output options, rate, channels, seconds
SOURCES = [
    ('s16.wav', ['-b', '16', '-e', 'signed-integer'], 44100, 2, 9),
    ('s24.wav', ['-b', '24', '-e', 'signed-integer'], 48000, 2, 9),
    ('f32.wav', ['-b', '32', '-e', 'floating-point'], 44100, 2, 9),
    ('s32.wav', ['-b', '32', '-e', 'signed-integer'], 44100, 2, 9),
    ('s24.flac', ['-b', '24'], 44100, 2, 9),
    ('s16.aiff', ['-b', '16'], 44100, 2, 9),
    ('mono24.wav', ['-b', '24', '-e', 'signed-integer'], 44100, 1, 9),
    ('hi96.wav', ['-b', '24', '-e', 'signed-integer'], 96000, 2, 9),
    ('between.wav', ['-b', '24', '-e', 'signed-integer'], 44100, 2, 7 + 12345 / 44100),
]

# The ways of exporting: the mode and its options (the window's own export
# is the release mode's).
WAYS = [
    ('own master', 'export', ['--containers', 'wav,aiff,flac', '--mp3']),
    ('controls', 'export', ['--containers', 'flac', '--loudness', '-12', '--low', '1.5']),
    ('club', 'export', ['--profile', 'club', '--containers', 'wav']),
    ('verify', 'export', ['--containers', 'flac', '--verify']),
    ('release', 'release', ['--containers', 'flac', '--mp3']),
]

TIMES = re.compile(r'-?\d+(\.\d+)? s\b|cache -?\d+(\.\d+)? MB')


def make_source(folder, name, options, rate, channels, seconds):
    """Pink noise that swells and falls (so the limiter and the shaver work),
    a little louder in one channel."""
    path = os.path.join(folder, name)
    remix = [] if channels == 1 else ['remix', '1', '1v0.8']
    subprocess.run(['sox', '-n', '-r', str(rate), '-c', '1', *options, path, 'synth', f'{seconds:.6f}', 'pinknoise',
                    'tremolo', '0.7', '60', 'vol', '0.6', *remix], check=True)
    return path


def export(program, mode, source, folder, options):
    """Its status, its progress lines and its log, the times and the folder's
    name taken out."""
    args = [source, folder, *options] if mode == 'export' else [folder, *options, '--', source]
    run = subprocess.run([program, '--headless', mode, *args], capture_output=True, text=True)
    lines = [TIMES.sub('<t>', line.replace(folder, '<out>')) for line in run.stdout.splitlines()]
    log = [TIMES.sub('<t>', line.replace(folder, '<out>')) for line in run.stderr.splitlines()
           if not line.startswith('[timing')]
    return run.returncode, lines, '\n'.join(log)


def files_under(folder):
    found = []
    for root, _, names in os.walk(folder):
        found += [os.path.relpath(os.path.join(root, n), folder) for n in names]
    return sorted(found)


def compare(before, after, source, folder, way, mode, options):
    out_b, out_a = os.path.join(folder, 'before'), os.path.join(folder, 'after')
    rc_b, lines_b, err_b = export(before, mode, source, out_b, options)
    rc_a, lines_a, err_a = export(after, mode, source, out_a, options)
    problems = []
    if rc_b != rc_a or err_b != err_a:
        problems.append(f'status {rc_b} → {rc_a}: {err_b.strip()!r} → {err_a.strip()!r}')
    if lines_b != lines_a:
        changed = [f'{b!r} → {a!r}' for b, a in zip(lines_b, lines_a) if b != a]
        problems.append('lines differ: ' + '; '.join(changed[:3] or [f'{len(lines_b)} → {len(lines_a)} lines']))
    names_b, names_a = files_under(out_b), files_under(out_a)
    if names_b != names_a:
        problems.append(f'files {names_b} → {names_a}')
    files = 0
    for name in set(names_b) & set(names_a):
        files += 1
        if not filecmp.cmp(os.path.join(out_b, name), os.path.join(out_a, name), shallow=False):
            problems.append(f'{name} differs')
    if rc_b == 0 and files == 0:
        problems.append('nothing written to compare')
    shutil.rmtree(out_b, ignore_errors=True)
    shutil.rmtree(out_a, ignore_errors=True)
    label = f'{os.path.basename(source)}, {way}'
    print(f'{label}: {"same" if not problems else "DIFFERENT"} ({files} files)', flush=True)
    return [f'{label}: {p}' for p in problems]


def main():
    args = [a for a in sys.argv[1:] if a != '--quick']
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    before, after = (os.path.abspath(a) for a in args)
    quick = '--quick' in sys.argv
    problems = []
    with tempfile.TemporaryDirectory(prefix='tarvik-same-bits-') as folder:
        for name, options, rate, channels, seconds in SOURCES:
            source = make_source(folder, name, options, rate, channels, seconds)
            for way, mode, extra in WAYS[:1] if quick else WAYS:
                problems += compare(before, after, source, folder, way, mode, extra)
            os.remove(source)
    for problem in problems[:20]:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
