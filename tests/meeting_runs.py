#!/usr/bin/env python3
"""Silent runs of one product that meet, under Wine with real processes, as a
deployment script would start them: two installers of different versions at
once, two copies of one installer at once, an installer and the uninstaller at
once, and a reinstall started the moment an uninstall has ended. Each time
every run exits 0 and the product ends whole at the version of the run that
came last, with nothing beside it; a link inside the install folder never
leads an update or an uninstall to what it points at. A run that waits for
another says so in its log first, and a run that a run's hook started ends at
once instead of waiting for the run that waits for it.

meeting_runs.py WORK STUB PROBE PACK...  (PACK: the packer's command line)
"""
import shutil
import subprocess
import sys
import time
from pathlib import Path

import wine_runs
from wine_runs import check, comes, failures, forget, kill, log_lines, make_product, pack, probe_hook, programs, \
    registered_version, run, settled, start, temp_log_lines, wait_for, work_folders

work, stub, probe = Path(sys.argv[1]), sys.argv[2], sys.argv[3]
packer = sys.argv[4:]
rounds = 20
product = 'Meet App'
target = programs / product
old = programs / (product + '.old')
uninstaller = target / f'Uninstall {product}.exe'

shutil.rmtree(work, ignore_errors=True)
folder = work / 'meet'
payload = make_product(folder, stub, probe, 200)
installers = {}


def installer(version):
    if version not in installers:
        installers[version] = pack(packer, stub, folder, work, product, version)
    return installers[version]


def whole(version):
    """The product's files of that version and its uninstaller, nothing else but the log, and its entry."""
    return wine_runs.whole(target, product, payload, version)


def together(*commands):
    """Starts the programs within milliseconds of each other and gives their exit codes."""
    processes = [start(*command) for command in commands]
    return [p.wait(timeout=300) for p in processes]


def ended_whole(version):
    """Whether the product is whole at the version with nothing beside it, and what was found."""
    is_whole, is_settled = whole(version), settled(old)
    beside = work_folders() + ([old.name] if old.exists() else [])
    found = f'whole at {version}: {is_whole}, beside it: {beside}'
    if not is_whole:
        files = sorted(str(p.relative_to(target)) for p in target.rglob('*')) if target.is_dir() else None
        found += f', entry at {registered_version(product)}, files: {files}'
    return is_whole and is_settled, found


forget(product)
for version in [f'{i}.{j}' for i in range(1, rounds + 1) for j in (1, 2)] + [f'{100 + i}.0' for i in range(3 * rounds)]:
    installer(version)
check(run(installer('0.2'), '--silent') == 0, 'the first version installs')

# Two versions at once: the older one either installs first or finds the
# newer one installed; the product ends at the newer one.
for i in range(1, rounds + 1):
    older, newer = f'{i}.1', f'{i}.2'
    before = len(log_lines(target))
    codes = together([installer(older), '--silent'], [installer(newer), '--silent'])
    lines = log_lines(target)[before:]
    ended, found = ended_whole(newer)
    check(codes == [0, 0] and ended, f'{older} and {newer} at once: {codes}, {found}')
    check(lines in ([f'silent: installed {older}', f'silent: installed {newer}'],
                    [f'silent: installed {newer}', f'silent: {newer} installed, {older} is not newer, nothing to do']),
          f'each run said what it did: {lines}')

# One version twice at once: one installs, the other finds it installed.
for i in range(rounds):
    version = f'{100 + i}.0'
    before = len(log_lines(target))
    codes = together([installer(version), '--silent'], [installer(version), '--silent'])
    lines = log_lines(target)[before:]
    ended, found = ended_whole(version)
    check(codes == [0, 0] and ended, f'{version} twice at once: {codes}, {found}')
    check(lines == [f'silent: installed {version}', f'silent: {version} installed, {version} is not newer, nothing to do'],
          f'each run said what it did: {lines}')

# An install and the installed uninstaller at once: whichever runs last
# decides, and nothing half-done stays. An install that comes first ends the
# uninstaller waiting for its turn, as it ends every program of the product
# that runs from the install folder: that uninstaller exits 1.
ended_installed = 0
for i in range(rounds, 2 * rounds):
    version = f'{100 + i}.0'
    codes = together([uninstaller, '--uninstall', '--silent'], [installer(version), '--silent'])
    installed = registered_version(product) is not None
    ended_installed += installed
    check(codes in ([0, 0], [1, 0] if installed else [0, 0]) and (whole(version) if installed else not target.exists()),
          f'the uninstaller and {version} at once: {codes}, {"installed" if installed else "removed"}')
    # The next run mends what the last one left for later.
    code = run(installer(version), '--silent')
    ended, found = ended_whole(version)
    check(code == 0 and ended, f'{version} again is whole: {code}, {found}')
print(f'     the install came last {ended_installed} times in {rounds}', flush=True)

# A clean reinstall: the uninstall has ended, and the install starts at once;
# the uninstaller's removal that outlives it never reaches the new install.
for i in range(2 * rounds, 3 * rounds):
    version = f'{100 + i}.0'
    code = run(uninstaller, '--uninstall', '--silent')
    check(code == 0 and not target.exists(), f'the uninstall ends with the folder: {code}, {target.exists()}')
    check(run(installer(version), '--silent') == 0, f'{version} installs at once')
    ended, found = ended_whole(version)
    check(ended, f'{version} is whole once the uninstaller\'s removal has ended: {found}')
time.sleep(15)
check(whole(f'{100 + 3 * rounds - 1}.0'), 'and still whole 15 s later')

# A silent install that finds another run at work says so in its log before
# it waits: the other run's after-install hook waits here until it is ended;
# the waiting one then installs.
hooked = pack(packer, stub, folder, work, product, '300.0', probe_hook, 'hooked')
waiting = f'silent: another Setup of {product} is running, waiting for it to finish'
(target / 'started.txt').unlink(missing_ok=True)
first = start(hooked, '--silent')
wait_for('the after-install hook runs', lambda: (target / 'started.txt').exists())
noted = len(temp_log_lines(product))
second = start(installer('301.0'), '--silent')
check(comes(lambda: waiting in temp_log_lines(product)[noted:], 60), 'the second run says it waits')
run('taskkill', '/f', '/im', 'probe.exe')
codes = [first.wait(timeout=120), second.wait(timeout=120)]
ended, found = ended_whole('301.0')
check(codes[1] == 0 and ended, f'the waiting run installed once the hooked one had ended: {codes}, {found}')

# Hooks that run Setup of the product silently, as some products' do: the
# installed uninstaller and another installer. Each ends at once with the
# busy message, as the run that started them holds the lock, and that run
# goes on.
nested_setup = folder / 'nested-setup.exe'
shutil.copy(installer('301.0'), nested_setup)
hooks = ''.join(f'[[run]]\nprogram = "{program}"\nargs = [{args}]\nat = "before-install"\nfail_on_nonzero = false\n'
                for program, args in (('{target}\\\\Uninstall Meet App.exe', '"--uninstall", "--silent"'),
                                      ('{payload}\\\\nested-setup.exe', '"--silent"')))
nesting = pack(packer, stub, folder, work, product, '302.0', hooks, 'nesting')
nested_setup.unlink()
noted = len(temp_log_lines(product))
outer = start(nesting, '--silent')
try:
    code = outer.wait(timeout=120)
except subprocess.TimeoutExpired:
    code = 'still running'
    kill(outer)
    run('taskkill', '/f', '/im', 'nested-setup.exe')
    run('taskkill', '/f', '/im', f'Uninstall {product}.exe')
check(code == 0 and registered_version(product) == '302.0' and log_lines(target)[-1] == 'silent: installed 302.0',
      f'the run whose hooks ran Setup installed: {code}, entry at {registered_version(product)}')
check(temp_log_lines(product)[noted:] == [f'silent: install failed: Another Setup of {product} is running. Wait for it '
                                          f'to finish, then try again.'],
      f'the nested install said why it ended: {temp_log_lines(product)[noted:]}')
check(run(installer('303.0'), '--silent') == 0 and ended_whole('303.0')[0], 'and the product is whole again')

# A link inside the install folder: an update and an uninstall remove the
# link at most, never what it points at.
outside = work / 'outside'
(outside / 'deep').mkdir(parents=True)
(outside / 'deep' / 'keep.txt').write_text('keep')
(target / 'linked').symlink_to(outside, target_is_directory=True)
check(run(pack(packer, stub, folder, work, product, '999.0'), '--silent') == 0, 'an update over the link')
check((outside / 'deep' / 'keep.txt').read_text() == 'keep', 'the update left what the link points at')
(target / 'linked').symlink_to(outside, target_is_directory=True)
check(run(uninstaller, '--uninstall', '--silent') == 0, 'an uninstall over the link')
check((outside / 'deep' / 'keep.txt').read_text() == 'keep', 'the uninstall left what the link points at')

# Wine cannot remove a link to a folder; what holds one is left beside.
for name in work_folders():
    subprocess.run(['rm', '-rf', '--one-file-system', programs / name])
forget(product)
shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures else 0)
