#!/usr/bin/env python3
"""Ends silent runs for real, by SIGKILL of the stub's Wine process, then runs
an installer again: an update ended in the middle of its extraction, between
the swap's two renames, during its after-install hook and while it removes the
previous install, and an uninstall ended while it deletes the files. Each time
the next run finds one whole install and leaves nothing beside it, and an
uninstall ended midway runs again to its end.

interrupted_install.py WORK STUB PROBE PACK...  (PACK: the packer's command line)
"""
import shutil
import subprocess
import sys
from pathlib import Path

from wine_runs import check, failures, forget, kill, log_lines, pack, probe_hook, programs, registered_version, run, \
    start, tree_hash, wait_for, windows_programs, work_folders

work, stub, probe = Path(sys.argv[1]), sys.argv[2], sys.argv[3]
packer = sys.argv[4:]
target = programs / 'Big App'
old = programs / 'Big App.old'
windows_target = windows_programs + '\\Big App'


def last_log_line():
    return log_lines(target)[-1]


def count(folder):
    return len(list(folder.glob('*'))) if folder.is_dir() else 0


def entry_follows():
    """Whether the uninstall entry names the version of the files in the install folder."""
    return registered_version('Big App') == (target / 'version.txt').read_text()


# A product of 300 files of 1 MiB each and 2,000 small ones, in two versions,
# and a 2.0.0 whose after-install hook waits to be ended: the probe in the
# product writes started.txt beside itself and waits.
product = work / 'big'
shutil.rmtree(work, ignore_errors=True)
(product / 'data').mkdir(parents=True)
(product / 'many').mkdir()
shutil.copy(stub, product / 'sample.exe')
shutil.copy(probe, product / 'probe.exe')
for i in range(300):
    (product / 'data' / f'{i:03}.bin').write_bytes(bytes([i % 251]) * (1 << 20))
for i in range(2000):
    (product / 'many' / f'{i:04}.txt').write_text(str(i))
installers = {name: pack(packer, stub, product, work, 'Big App', version, extra, name) for name, version, extra in
              (('1.0.0', '1.0.0', ''), ('2.0.0', '2.0.0', ''), ('hooked', '2.0.0', probe_hook))}

forget('Big App')
check(run(installers['1.0.0'], '--silent') == 0, 'version 1 installs')
before = tree_hash(target)

# Ended in the middle of the extraction.
stub_process = start(installers['2.0.0'], '--silent')


def staging_files():
    folders = [programs / name for name in work_folders() if name.startswith('.veln-installing-')]
    return count(folders[0] / 'data') if folders else 0


wait_for('the extraction got going', lambda: staging_files() >= 20)
kill(stub_process)
staging = [name for name in work_folders() if name.startswith('.veln-installing-')]
check(len(staging) == 1 and staging_files() < 300, f'killed mid-way: {staging}, {staging_files()} files')
check(tree_hash(target) == before and not old.exists(), 'the previous install is untouched')
check(run(installers['1.0.0'], '--silent') == 0, 'the next run succeeds')
check(work_folders() == [], f'the dead run\'s staging folder is gone: {work_folders()}')
check(tree_hash(target) == before and entry_follows(), 'the previous install is still untouched')

# Ended between the swap's renames: a program holds the staging folder, so the
# second rename waits in its retry loop with the install folder moved aside.
holder = start(probe, 'hold', windows_programs, '.veln-installing-', stdout=subprocess.PIPE)
stub_process = start(installers['2.0.0'], '--silent')
check(holder.stdout.readline() == b'held\n', 'the staging folder is held')
wait_for('the install folder moved aside', lambda: not target.exists() and old.is_dir())
kill(stub_process)
kill(holder)
check(not target.exists() and tree_hash(old) == before, 'the previous install waits in Big App.old')
check(run(installers['1.0.0'], '--silent') == 0, 'the next run succeeds')
check(tree_hash(target) == before and not old.exists() and entry_follows(),
      'the previous install is back under its own name')
check(last_log_line() == 'silent: 1.0.0 installed, 1.0.0 is not newer, nothing to do',
      f'it counted as installed: {last_log_line()}')
check(work_folders() == [], f'the dead run\'s staging folder is gone: {work_folders()}')

# Ended while its after-install hook runs: the update had not finished, so
# the next run puts the previous install back whatever the folder holds.
stub_process = start(installers['hooked'], '--silent')
wait_for('the after-install hook runs', lambda: (target / 'started.txt').exists())
kill(stub_process)
run('taskkill', '/f', '/im', 'probe.exe')
check((target / 'version.txt').read_text() == '2.0.0' and tree_hash(old) == before,
      'killed with 2.0.0 in place and 1.0.0 aside')
check(run(installers['1.0.0'], '--silent') == 0, 'the next run succeeds')
check(tree_hash(target) == before and not old.exists() and work_folders() == [] and entry_follows(),
      f'the previous install is back, nothing beside it: {work_folders()}')
check(last_log_line() == 'silent: 1.0.0 installed, 1.0.0 is not newer, nothing to do',
      f'it counted as installed: {last_log_line()}')

# Ended while the update removes the previous install: a program holds one of
# its files, so that the removal waits in its retry loop.
holder = start(probe, 'open', windows_target + '\\data\\000.bin', stdout=subprocess.PIPE)
check(holder.stdout.readline() == b'held\n', 'a file of version 1 is held')
stub_process = start(installers['2.0.0'], '--silent')
removals = lambda: [programs / name for name in work_folders() if name.startswith('.veln-removing-')]
wait_for('the previous install is being removed', lambda: removals() and not old.exists())
kill(stub_process)
kill(holder)
check(removals() != [] and registered_version('Big App') == '2.0.0', 'killed with version 2 finished')
updated = tree_hash(target)
check(run(installers['2.0.0'], '--silent') == 0, 'the next run succeeds')
check(work_folders() == [] and not old.exists(), f'nothing of version 1 is left beside: {work_folders()}')
check(tree_hash(target) == updated and entry_follows() and
      last_log_line() == 'silent: 2.0.0 installed, 2.0.0 is not newer, nothing to do', 'version 2 stays as it was')

# Ended while an uninstall deletes the files, started as the installer: in
# the middle, and once nothing but the uninstaller mark is left. The mark goes
# last, so the uninstall can run again to its end, and an install over what
# is left gives a whole install.
marks = {'Uninstall Big App.exe', '.veln-uninstall-unfinished'}


def files_left():
    return {str(p.relative_to(target)) for p in target.rglob('*') if p.is_file()} if target.exists() else set()


for moment, then in (('in the middle', 'uninstall'), ('at the end', 'install')):
    stub_process = start(installers['2.0.0'], '--silent', '--uninstall')
    if moment == 'in the middle':
        wait_for('the uninstall got going', lambda: count(target / 'many') < 1500)
    else:
        wait_for('the files went', lambda: files_left() <= marks)
    kill(stub_process)
    check('Uninstall Big App.exe' in files_left(), f'killed {moment}, the mark still there: {len(files_left())} files')
    if then == 'uninstall':
        check(run(installers['2.0.0'], '--silent', '--uninstall') == 0, 'the uninstall runs again')
        check(not target.exists() and registered_version('Big App') is None and work_folders() == [],
              'and ends with nothing left')
        check(run(installers['2.0.0'], '--silent') == 0, 'a fresh install')
    else:
        check(run(installers['2.0.0'], '--silent') == 0, 'an install over what the uninstall left')
        check(last_log_line() == 'silent: installed 2.0.0', f'it installed, not "nothing to do": {last_log_line()}')
        check(tree_hash(target) == updated and not old.exists() and work_folders() == [] and entry_follows(),
              'one whole install, nothing beside it')

run(target / 'Uninstall Big App.exe', '--uninstall', '--silent')
forget('Big App')
shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures else 0)
