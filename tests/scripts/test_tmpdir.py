"""The temporary folder of a CTest run: made fresh before the first test,
removed after the last, and the system's temporary folder checked for
anything the run put there.

Every test runs with TMPDIR set to the run's folder, so what a test makes
there is removed at the end even when the test was killed before it could
clean up. The end fails, naming them, when the tests left anything in the
run's folder (a test that does not clean up) or put anything of the
project's into the system's temporary folder (a path typed out as /tmp).

Usage: test_tmpdir.py begin <folder>   (the fixture's setup)
       test_tmpdir.py end <folder>     (the fixture's cleanup and check)
"""
import os
import shutil
import stat
import sys
import time

# What the project's programs and tests call the files and folders they make.
OURS = ('tarvik', 'halvane')

# On a machine without a login session (no runtime folder), the sound
# server's client library in a window's web process makes an empty
# "pulse-XXXXXXXXXXXX" folder in TMPDIR and never removes it. It is not a
# test's leak: it is removed with the run's folder and not counted.
def not_a_leak(folder, name):
    path = os.path.join(folder, name)
    return (name.startswith('pulse-') and os.path.isdir(path) and not os.path.islink(path)
            and not os.listdir(path))


def system_tmp():
    # As std::filesystem::temp_directory_path and GLib look for it.
    return os.environ.get('TMPDIR') or '/tmp'


def ours_in(folder):
    try:
        return sorted(n for n in os.listdir(folder) if n.lower().startswith(OURS))
    except OSError:
        return []


def remove(folder):
    # A test may leave a folder it made read-only (a refusal it checks).
    def writable_then_again(func, path, _):
        try:
            os.chmod(os.path.dirname(path), stat.S_IRWXU)
            if os.path.isdir(path) and not os.path.islink(path):
                os.chmod(path, stat.S_IRWXU)
            func(path)
        except OSError:
            pass
    shutil.rmtree(folder, onerror=writable_then_again)


def size_of(path):
    if os.path.islink(path) or not os.path.isdir(path):
        return os.lstat(path).st_size
    total = 0
    for top, _, files in os.walk(path):
        for name in files:
            try:
                total += os.lstat(os.path.join(top, name)).st_size
            except OSError:
                pass
    return total


def begin(folder):
    # What a killed earlier run left is removed now.
    if os.path.lexists(folder):
        remove(folder)
    os.makedirs(folder)
    # Like the system's: the tests that drop to an ordinary user make their
    # folders here too.
    os.chmod(folder, 0o1777)
    with open(folder + '.before', 'w') as f:
        f.write('\n'.join(ours_in(system_tmp())))
    return 0


def end(folder):
    status = 0
    if os.path.isdir(folder):
        left = sorted(n for n in os.listdir(folder) if not not_a_leak(folder, n))
        if left:
            # Removed all the same. A test that ends well removes what it
            # made; what is left is a leak (or a test killed before it could
            # clean up, which has failed already).
            print(f'test_tmpdir: FAILED — the tests left {len(left)} entries in {folder} (now removed):')
            for name in left:
                path = os.path.join(folder, name)
                inside = sorted(os.listdir(path))[:4] if os.path.isdir(path) and not os.path.islink(path) else []
                print(f'  {name} ({size_of(path)} bytes){": " + ", ".join(inside) if inside else ""}')
            status = 1
        # A killed test's own children may still be writing there: asked
        # again until the folder is gone, for a few seconds at most.
        for _ in range(50):
            remove(folder)
            if not os.path.lexists(folder):
                break
            time.sleep(0.2)
    if os.path.lexists(folder):
        print(f'test_tmpdir: FAILED — {folder} could not be removed')
        status = 1
    try:
        with open(folder + '.before') as f:
            before = set(f.read().split('\n'))
        os.remove(folder + '.before')
    except OSError:
        # Run without the fixture's setup: nothing says what was there before.
        print('test_tmpdir: no record of the run\'s start; the system\'s temporary folder is not checked')
        return status
    new = [n for n in ours_in(system_tmp()) if n not in before]
    if new:
        print(f'test_tmpdir: FAILED — the run left {len(new)} entries in {system_tmp()}: ' + ', '.join(new))
        status = 1
    return status


if __name__ == '__main__':
    if len(sys.argv) != 3 or sys.argv[1] not in ('begin', 'end'):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(begin(sys.argv[2]) if sys.argv[1] == 'begin' else end(sys.argv[2]))
