#!/usr/bin/env python3
"""Silent runs ended at an exact step, and the runs after them, under Wine with
real processes: the probe starts a run and ends it (TerminateProcess) the
moment a value of the uninstall entry reads what it waits for, or holds a file
the run needs. An update ended once its entry was written, and one whose new
mark stays held, end at the next run of each installer and of the uninstaller
in a whole install whose entry names its files' version; a first install
ended in its hook and an uninstall ended once its entry had gone are removed
whole by their uninstaller run again; an update beside a folder named like
its old folder that is not the product's leaves it as it was and says why.

ended_runs.py WORK STUB PROBE PACK...  (PACK: the packer's command line)
"""
import shutil
import subprocess
import sys
from pathlib import Path

from wine_runs import check, env, failures, files_of, forget, kill, log_lines, make_product, pack, probe_hook, \
    programs, registered_version, run, settled, start, wait_for, whole, windows_programs, work_folders

work, stub, probe = Path(sys.argv[1]), sys.argv[2], sys.argv[3]
packer = sys.argv[4:]
product = 'Step App'
target = programs / product
old = programs / (product + '.old')
uninstaller = target / f'Uninstall {product}.exe'
key = f'Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{product}'

shutil.rmtree(work, ignore_errors=True)
folder = work / 'step'
payload = make_product(folder, stub, probe, 50)
# Two versions, and a 2.0.0 whose after-install hook waits to be ended.
installers = {name: pack(packer, stub, folder, work, product, version, extra, name) for name, version, extra in
              (('1.0.0', '1.0.0', ''), ('2.0.0', '2.0.0', ''), ('hooked', '2.0.0', probe_hook))}


def state():
    return f'files {sorted(files_of(target) or [])[:5]}..., entry at {registered_version(product)}, ' \
           f'beside: {work_folders() + ([old.name] if old.exists() else [])}'


def hold_new_mark():
    """Holds the mark an install writes into its staging folder, as a virus scanner holds a new file."""
    return start(probe, 'hold', windows_programs, '.veln-installing-', '.veln-install-unfinished')


def probe_says(*args):
    """What the probe wrote, once it has ended; a probe that waits for ever is a failure."""
    try:
        return subprocess.run(['/usr/lib/wine/wine64', probe, *map(str, args)], capture_output=True, text=True,
                              timeout=120, env=env).stdout.strip()
    except subprocess.TimeoutExpired:
        return 'still waiting'


def kill_at(value, data, *command):
    """Runs the command and ends it the moment the entry's value reads the data: "killed", or "ended N"."""
    return probe_says('kill-at', key, value, data, *command)


def then_run(next_run):
    """Runs the next installer or the uninstaller and gives its exit code."""
    if next_run == 'uninstaller':
        return run(uninstaller, '--uninstall', '--silent')
    return run(installers[next_run], '--silent')


# An update ended the moment its entry reads 2.0.0: its new mark is held, so
# that the end comes before the mark's removal. Whatever runs next finds one
# whole install whose entry names its files' version, or none.
for next_run, want in (('1.0.0', '1.0.0'), ('2.0.0', '2.0.0'), ('uninstaller', None)):
    forget(product)
    check(run(installers['1.0.0'], '--silent') == 0, 'version 1 installs')
    holder = hold_new_mark()
    ended = kill_at('DisplayVersion', '2.0.0', installers['2.0.0'], '--silent')
    kill(holder)
    check(ended == 'killed' and (target / '.veln-install-unfinished').exists() and old.is_dir(),
          f'the update ended with its entry written and its mark in place: {ended}, {state()}')
    code = then_run(next_run)
    if want:
        check(code == 0 and whole(target, product, payload, want) and settled(old),
              f'then {next_run}: whole at {want}: {code}, {state()}')
    else:
        check(code == 0 and not target.exists() and registered_version(product) is None and settled(old),
              f'then the uninstaller: removed whole: {code}, {state()}')
    if next_run == '2.0.0':
        check(log_lines(target)[-1] == 'silent: installed 2.0.0', f'2.0.0 installed, not "nothing to do": '
                                                                  f'{log_lines(target)[-1]}')

# An update whose new mark stays held past the time the install waits for it
# fails, and its entry goes back with its files before they move back.
forget(product)
check(run(installers['1.0.0'], '--silent') == 0, 'version 1 installs')
holder = hold_new_mark()
update = start(installers['2.0.0'], '--silent')
for version in ('2.0.0', '1.0.0'):
    check(probe_says('value', key, 'DisplayVersion', version) == 'seen', f'the entry reads {version}')
kill(holder)
check(update.wait(timeout=120) == 1, 'the update failed')
check(whole(target, product, payload, '1.0.0') and settled(old), f'whole at 1.0.0: {state()}')
check(log_lines(target)[-1].startswith(f'silent: install failed: {product} could not finish installing ('),
      f'it said why: {log_lines(target)[-1]}')

# A first install ended in its after-install hook leaves the product with
# its uninstaller and no entry: that uninstaller removes it whole.
forget(product)
first = start(installers['hooked'], '--silent')
wait_for('the after-install hook runs', lambda: (target / 'started.txt').exists())
kill(first)
run('taskkill', '/f', '/im', 'probe.exe')
check(uninstaller.exists() and registered_version(product) is None, f'ended in its hook: {state()}')
code = run(uninstaller, '--uninstall', '--silent')
check(code == 0 and not target.exists() and settled(old), f'its uninstaller removed it: {code}, {state()}')

# An uninstall ended the moment its entry went leaves its uninstaller and
# its mark; that uninstaller, run again, ends the uninstall. The end lands
# before the uninstaller moves aside most of the time, not always.
landed = 0
for attempt in range(5):
    forget(product)
    check(run(installers['2.0.0'], '--silent') == 0, 'version 2 installs')
    ended = kill_at('DisplayVersion', '', uninstaller, '--uninstall', '--silent')
    if not (ended == 'killed' and uninstaller.exists()):
        continue
    landed += 1
    check(registered_version(product) is None and (target / '.veln-uninstall-unfinished').exists(),
          f'ended with its entry gone: {state()}')
    code = run(uninstaller, '--uninstall', '--silent')
    check(code == 0 and not target.exists() and registered_version(product) is None and settled(old),
          f'the uninstaller run again removed the rest: {code}, {state()}')
    if landed == 2:
        break
check(landed > 0, f'an uninstall ended with its uninstaller in place {landed} times')

# Beside the install folder, a folder named like its old folder that is not
# the product's: a user's backup, or another product's install. The update
# stops before it changes anything and names the folder.
forget(product)
forget(product + '.old')
check(run(installers['1.0.0'], '--silent') == 0, 'version 1 installs')
other = pack(packer, stub, folder, work, product + '.old', '1.0.0')
for name, make in (('a user\'s backup', lambda: (old / 'photos').mkdir(parents=True) or
                    (old / 'photos' / 'one.jpg').write_bytes(b'mine') or (old / 'notes.txt').write_text('keep')),
                   ('another product', lambda: run(other, '--silent'))):
    subprocess.run(['rm', '-rf', old])
    make()
    before = files_of(old)
    code = run(installers['2.0.0'], '--silent')
    check(code == 1 and files_of(old) == before and whole(target, product, payload, '1.0.0'),
          f'beside {name}: {code}, {state()}')
    check(log_lines(target)[-1] == f'silent: install failed: {windows_programs}\\{product}.old already holds files '
                                   f'that are not part of {product}. Move them elsewhere, then try again.',
          f'it named the folder: {log_lines(target)[-1]}')
check(registered_version(product + '.old') == '1.0.0', 'the other product is still registered')

run(uninstaller, '--uninstall', '--silent')
forget(product)
forget(product + '.old')
shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures else 0)
