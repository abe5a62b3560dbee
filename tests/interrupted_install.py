#!/usr/bin/env python3
"""Ends a silent update for real, by SIGKILL of the stub's Wine process, in the
middle of its extraction and between the swap's two renames, then runs the
installer again: the previous install stays byte for byte, comes back under
its own name, and the dead run's work folders go.

interrupted_install.py WORK STUB PROBE PACK...  (PACK: the packer's command line)
"""
import getpass
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

work, stub, probe = Path(sys.argv[1]), sys.argv[2], sys.argv[3]
pack = sys.argv[4:]
root = Path(__file__).resolve().parent.parent
env = dict(os.environ, WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=')
prefix = Path(env['WINEPREFIX'])
local = f'C:\\users\\{getpass.getuser()}\\AppData\\Local'
parent = prefix / 'drive_c' / 'users' / getpass.getuser() / 'AppData' / 'Local' / 'Programs'
target = parent / 'Big App'
old = parent / 'Big App.old'
entry = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Big App'
failures = []


def check(condition, what):
    print(('ok   ' if condition else 'FAIL ') + what, flush=True)
    if not condition:
        failures.append(what)


def run(*args):
    """Runs a Windows program to its end through the build's Wine runner."""
    return subprocess.run([root / 'scripts' / 'wine-run', *args], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=300).returncode


def start(*args, **kwargs):
    """Starts a Windows program in a Wine process of its own, whose pid is the program's."""
    return subprocess.Popen(['/usr/lib/wine/wine64', *args], env=env, stderr=subprocess.DEVNULL, **kwargs)


def tree_hash(folder):
    """One hash over every file's relative path and bytes, install.log aside."""
    digest = hashlib.sha256()
    for path in sorted(p for p in folder.rglob('*') if p.is_file() and p.name != 'install.log'):
        digest.update(str(path.relative_to(folder)).encode() + b'\0')
        digest.update(path.read_bytes() + b'\0')
    return digest.hexdigest()


def work_folders():
    return sorted(p.name for p in parent.iterdir() if p.name.startswith('.veln-'))


def wait_for(what, condition, limit=120):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            raise SystemExit(f'FAIL {what} within {limit} s')
        time.sleep(0.005)


def last_log_line():
    return (target / 'install.log').read_text().rstrip('\n').rsplit('\n', 1)[-1].split('] ', 1)[1]


# A product of 300 files of 1 MiB each, in two versions.
product = work / 'big'
shutil.rmtree(work, ignore_errors=True)
(product / 'data').mkdir(parents=True)
shutil.copy(stub, product / 'sample.exe')
for i in range(300):
    (product / 'data' / f'{i:03}.bin').write_bytes(bytes([i % 251]) * (1 << 20))
installers = {}
for version in ('1.0.0', '2.0.0'):
    (product / 'version.txt').write_text(version)
    config = work / f'big-{version}.toml'
    config.write_text(f'product = "Big App"\nversion = "{version}"\npublisher = "Sample Maker"\n'
                      'main_exe = "sample.exe"\npayload = "big"\nlaunch_at_finish = false\n'
                      '[shortcuts]\nstart_menu = false\n')
    installers[version] = work / f'big-{version}.exe'
    subprocess.run([*pack, '--stub', stub, '--config', config, '--product', product, '--out', installers[version]],
                   check=True, stdout=subprocess.DEVNULL)

run('reg', 'delete', entry, '/f')
shutil.rmtree(target, ignore_errors=True)
shutil.rmtree(old, ignore_errors=True)
check(run(installers['1.0.0'], '--silent') == 0, 'version 1 installs')
before = tree_hash(target)

# Ended in the middle of the extraction.
stub_process = start(installers['2.0.0'], '--silent', stdout=subprocess.DEVNULL)


def staging_files():
    folders = [parent / name for name in work_folders() if name.startswith('.veln-installing-')]
    return len(list((folders[0] / 'data').glob('*'))) if folders and (folders[0] / 'data').is_dir() else 0


wait_for('the extraction got going', lambda: staging_files() >= 20)
os.kill(stub_process.pid, signal.SIGKILL)
stub_process.wait()
staging = [name for name in work_folders() if name.startswith('.veln-installing-')]
check(len(staging) == 1 and staging_files() < 300, f'killed mid-way: {staging}, {staging_files()} files')
check(tree_hash(target) == before and not old.exists(), 'the previous install is untouched')
check(run(installers['1.0.0'], '--silent') == 0, 'the next run succeeds')
check(work_folders() == [], f'the dead run\'s staging folder is gone: {work_folders()}')
check(tree_hash(target) == before, 'the previous install is still untouched')

# Ended between the swap's renames: a program holds the staging folder, so the
# second rename waits in its retry loop with the install folder moved aside.
holder = start(probe, 'hold', f'{local}\\Programs', '.veln-installing-', stdout=subprocess.PIPE)
stub_process = start(installers['2.0.0'], '--silent', stdout=subprocess.DEVNULL)
check(holder.stdout.readline() == b'held\n', 'the staging folder is held')
wait_for('the install folder moved aside', lambda: not target.exists() and old.is_dir())
os.kill(stub_process.pid, signal.SIGKILL)
stub_process.wait()
holder.kill()
holder.wait()
check(not target.exists() and tree_hash(old) == before, 'the previous install waits in Big App.old')
check(run(installers['1.0.0'], '--silent') == 0, 'the next run succeeds')
check(tree_hash(target) == before and not old.exists(), 'the previous install is back under its own name')
check(last_log_line() == 'silent: 1.0.0 installed, 1.0.0 is not newer, nothing to do',
      f'it counted as installed: {last_log_line()}')
check(work_folders() == [], f'the dead run\'s staging folder is gone: {work_folders()}')

# And the update goes through afterwards.
check(run(installers['2.0.0'], '--silent') == 0, 'version 2 installs')
check((target / 'version.txt').read_text() == '2.0.0' and not old.exists() and work_folders() == [],
      'version 2 is in place, nothing beside it')

run(target / 'Uninstall Big App.exe', '--uninstall', '--silent')
run('reg', 'delete', entry, '/f')
shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures else 0)
