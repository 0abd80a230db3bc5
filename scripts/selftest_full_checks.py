#!/usr/bin/env python3
"""What the full self-test run owes on disk, checked from outside.

    selftest_full_checks.py full <run folder>
    selftest_full_checks.py force-invalid <run folder>

Prints one problem a line (nothing when all hold).

full: the sixteen snapshots were said, each with its picture decoded by
ffprobe at the window's outer size for its page size; the null pair under
"autotest-null/" ("make-1 …" and "make-2 …" files) equal pair by pair; the
release folders under album-out/ and album-out-club/ hold each track's files
and the report, no staging folder, no "stale.txt", and every WAV, AIFF and
FLAC measures (ffmpeg's ebur128) within 0.1 LU of its track's report line,
an MP3 within 0.1 LU of that moved by the trim its export logged.

force-invalid: every failed check belongs to the region leg: each of its
failures follows its three INVALID attempts, each attempt made INVALID by a
real timing fault (a click that came after the one before had settled and
been sent), and no other line failed (a driver's fault least of all).
"""
import filecmp
import hashlib
import json
import os
import re
import subprocess
import sys

SIZES = ['1100x760', '1400x900']
SNAPS = ['tracks-idle', 'sound-idle', 'tracks-making', 'tracks-made', 'sound-made', 'release-made',
         'release-exporting', 'log-open']
SNAP = re.compile(r'snapshot ([a-z0-9-]+): [0-9]+ elements, [0-9]+ bytes, (.+)$')
OUTER = re.compile(r'main window, resized to a page of ([0-9]+) × ([0-9]+):.* size ([0-9]+) × ([0-9]+)')
MP3_TRIM = re.compile(r'mp3 "([^"]+\.mp3)": [0-9]+ encode\(s\), first [-+0-9.]+ dBTP, trim ([-+0-9.]+) dB')
AUDIO = ('.wav', '.aiff', '.flac', '.mp3')
TOL_LU = 0.1
TIMING_FAULT = re.compile(r'INVALID — click [0-9]+ came [0-9.]+ ms after click [0-9]+, whose settle of [0-9]+ ms had run out: it was sent')


def run(args):
    return subprocess.run(args, capture_output=True, text=True, check=False)


_answers = {}


def once_per_content(kind, path, ask):
    """What `ask(path)` gives, asked once for all files that share their name's
    ending and their bytes (ffprobe and ffmpeg read such files alike; each
    costs about half a processor second to start, and a release holds
    copies): None, unasked, when the file cannot be read."""
    digest = hashlib.sha256()
    try:
        with open(path, 'rb') as f:
            for block in iter(lambda: f.read(1 << 20), b''):
                digest.update(block)
    except OSError:
        return None
    key = (kind, os.path.splitext(path)[1], digest.hexdigest())
    if key not in _answers:
        _answers[key] = ask(path)
    return _answers[key]


def picture_size(path):
    return once_per_content('picture', path, _picture_size)


def _picture_size(path):
    out = run(['ffprobe', '-v', 'error', '-select_streams', 'v', '-show_entries', 'stream=width,height',
               '-of', 'csv=p=0', path])
    try:
        w, h = out.stdout.strip().split(',')
        return int(w), int(h)
    except ValueError:
        return None


def snapshots(log, shots):
    problems = []
    said = {}
    for line in log:
        m = SNAP.search(line)
        if m:
            said[m.group(1)] = m.group(2)
    outer = {}
    for line in log:
        m = OUTER.search(line)
        if m:
            outer[f'{m.group(1)}x{m.group(2)}'] = (int(m.group(3)), int(m.group(4)))
    for size in SIZES:
        for snap in SNAPS:
            key = f'{snap}-{size}'
            if key not in said:
                problems.append(f'the snapshot {key} was never said')
                continue
            pictures = [f for f in os.listdir(shots) if f.startswith(key + '-') and f.endswith('.png')]
            if not pictures:
                problems.append(f'the snapshot {key} has no picture in {shots}')
                continue
            got = picture_size(os.path.join(shots, pictures[0]))
            want = outer.get(size)
            if want is None:
                problems.append(f'no line gives the window\'s outer size for a page of {size}')
            elif got != want:
                problems.append(f'{pictures[0]} decodes at {got}, the window\'s outer size is {want}')
    return problems


def null_pair(folder):
    if not os.path.isdir(folder):
        return [f'no null folder {folder}']
    names = sorted(os.listdir(folder))
    ones = [n for n in names if n.startswith('make-1 ')]
    twos = [n for n in names if n.startswith('make-2 ')]
    problems = []
    if not ones:
        problems.append(f'{folder} holds no "make-1" file')
    for one in ones:
        two = 'make-2' + one[len('make-1'):]
        if two not in twos:
            problems.append(f'{folder}: "{one}" has no "{two}"')
        elif not filecmp.cmp(os.path.join(folder, one), os.path.join(folder, two), shallow=False):
            problems.append(f'{folder}: "{one}" and "{two}" differ')
    for two in twos:
        if 'make-1' + two[len('make-2'):] not in ones:
            problems.append(f'{folder}: "{two}" has no "make-1" twin')
    return problems


def integrated(path):
    """ffmpeg's ebur128 integrated loudness, to three decimals; None when it
    gives none."""
    return once_per_content('integrated', path, _integrated)


def _integrated(path):
    out = run(['ffmpeg', '-nostats', '-hide_banner', '-i', path, '-af',
               'ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.I:file=-', '-f', 'null', '-'])
    values = re.findall(r'lavfi\.r128\.I=(-?[0-9.]+|-inf)', out.stdout)
    return float(values[-1]) if values else None


NAMED_FORMAT = re.compile(r' (16|24)-(44\.1|48|88\.2|96|176\.4|192)\.(wav|aiff|flac)$')


def probe(path):
    """ffprobe's audio stream facts and container tags of a file, asked once
    for its bytes as they are now: the stream (empty when there is none) and
    the tags, or None when ffprobe reads nothing."""
    return once_per_content('probe', path, _probe)


def _probe(path):
    out = run(['ffprobe', '-v', 'error', '-select_streams', 'a', '-show_entries',
               'stream=sample_rate,bits_per_sample,bits_per_raw_sample:format_tags', '-of', 'json', path])
    try:
        data = json.loads(out.stdout)
        streams = data.get('streams') or [{}]
        tags = {k.lower(): v for k, v in data['format'].get('tags', {}).items()}
        return streams[0], tags
    except (ValueError, KeyError, AttributeError):
        return None


def format_faults(folder):
    """Each PCM file's word length and rate as its name gives them."""
    problems = []
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        m = NAMED_FORMAT.search(name)
        if not m:
            continue
        probed = probe(os.path.join(folder, name))
        stream = probed[0] if probed else {}
        fields = [str(stream.get(k, '')) for k in ('sample_rate', 'bits_per_sample', 'bits_per_raw_sample')]
        try:
            rate = int(fields[0])
            bits = max(int(f) for f in fields[1:] if f.isdigit())
        except ValueError:
            problems.append(f'{folder}/{name}: ffprobe reads no format ({",".join(fields)})')
            continue
        want = (int(m.group(1)), round(float(m.group(2)) * 1000))
        if (bits, rate) != want:
            problems.append(f'{folder}/{name} is {bits}-bit at {rate} Hz, its name says {want[0]}-bit at {want[1]} Hz')
    return problems


def track_number(path):
    probed = probe(path)
    if probed is None:
        return None
    tags = probed[1]
    m = re.match(r'\s*([0-9]+)', tags.get('track') or tags.get('tracknumber') or '')
    if not m:
        m = re.search(r'track:([0-9]+)of', tags.get('comment') or '')
    return int(m.group(1)) if m else None


def report_lufs(text):
    """Track number → the LUFS of its report line (the table under the header row)."""
    lines = text.splitlines()
    out = {}
    head = next((i for i, l in enumerate(lines) if re.match(r'#\s+title\s', l)), None)
    if head is None:
        return out
    cols = lines[head].split()
    at = cols.index('LUFS')
    for line in lines[head + 1:]:
        if not line.strip():
            break
        # Texts may hold blanks: the numbers are counted from the right.
        parts = line.split()
        try:
            out[int(parts[0])] = float(parts[at - len(cols)])
        except (ValueError, IndexError):
            pass
    return out


def release_folders(root, trims):
    if not os.path.isdir(root):
        return [f'no export folder {root}']
    problems = []
    releases = []
    for here, dirs, files in os.walk(root):
        for d in dirs:
            if d.endswith(' (writing…)'):
                problems.append(f'a staging folder is left: {os.path.join(here, d)}')
        if 'stale.txt' in files:
            problems.append(f'"stale.txt" is left in {here}')
        if any(f.endswith(' report.txt') for f in files):
            releases.append(here)
    if not releases:
        problems.append(f'{root} holds no release folder with a report')
    for folder in releases:
        report = next(f for f in os.listdir(folder) if f.endswith(' report.txt'))
        with open(os.path.join(folder, report), encoding='utf-8') as f:
            lufs = report_lufs(f.read())
        if not lufs:
            problems.append(f'{folder}/{report} gives no track loudness')
            continue
        # A track's files share the base its row gives them; the number comes
        # from whichever of them carries a track tag (AIFF may carry none).
        groups = {}
        for name in sorted(os.listdir(folder)):
            if name.lower().endswith(AUDIO):
                groups.setdefault(name.split(' master')[0], []).append(name)
        problems += format_faults(folder)
        seen = set()
        for base, names in groups.items():
            numbers = {track_number(os.path.join(folder, n)) for n in names} - {None}
            if len(numbers) != 1 or next(iter(numbers)) not in lufs:
                problems.append(f'{folder}: the files of "{base}" carry the track numbers {sorted(numbers)}, not one of the report\'s')
                continue
            n = next(iter(numbers))
            seen.add(n)
            for name in names:
                path = os.path.join(folder, name)
                want = lufs[n]
                if name.lower().endswith('.mp3'):
                    if os.path.abspath(path) not in trims:
                        problems.append(f'{path}: the log gives no MP3 trim for it')
                        continue
                    want += trims[os.path.abspath(path)]
                got = integrated(path)
                if got is None or abs(got - want) > TOL_LU:
                    problems.append(f'{path} measures {got} LUFS, its report line gives {want:.2f} (± {TOL_LU})')
        for n in sorted(set(lufs) - seen):
            problems.append(f'{folder}: track {n} of the report has no file')
    return problems


def mp3_trims(log):
    """The MP3 trim of each MP3 file the window's export logged."""
    trims = {}
    for line in log:
        m = MP3_TRIM.search(line)
        if m:
            # A release is written into its staging folder, then renamed.
            trims[m.group(1).replace(' (writing…)/', '/')] = float(m.group(2))
    return trims


def force_invalid(log):
    problems = []
    log = [l for l in log if not re.search(r'autotest: FAILED [0-9]+ check', l)]
    fails = [l for l in log if 'FAILED' in l]
    regions = [l for l in fails if 'flurries was unmeasurable' in l]
    if not regions:
        problems.append('the region leg did not fail')
    for l in fails:
        if l not in regions:
            problems.append(f'a failure outside the region leg: {l.strip()[:300]}')
    attempts = 0
    for l in log:
        if "the driver's fault" in l:
            problems.append(f'a flurry found no plan (a driver\'s fault, not a timing one): {l.strip()[:300]}')
        if re.search(r'flurry attempt [0-9]+ of 3 INVALID', l):
            attempts += 1
            if not TIMING_FAULT.search(l):
                problems.append(f'a flurry attempt was INVALID without a timing fault: {l.strip()[:300]}')
        elif 'flurries was unmeasurable' in l:
            if attempts != 3:
                problems.append(f'the region leg failed after {attempts} INVALID attempts, not 3')
            attempts = 0
    return problems


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ('full', 'force-invalid'):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    what, folder = sys.argv[1], sys.argv[2]
    with open(os.path.join(folder, 'log.txt'), encoding='utf-8', errors='replace') as f:
        log = f.read().splitlines()
    if what == 'force-invalid':
        problems = force_invalid(log)
    else:
        trims = mp3_trims(log)
        problems = snapshots(log, os.path.join(folder, 'shots'))
        problems += null_pair(os.path.join(folder, 'autotest-null'))
        problems += format_faults(os.path.join(folder, 'autotest'))
        problems += release_folders(os.path.join(folder, 'album-out'), trims)
        problems += release_folders(os.path.join(folder, 'album-out-club'), trims)
    for p in problems:
        print(p)
    return 0


if __name__ == '__main__':
    sys.exit(main())
