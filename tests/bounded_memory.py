#!/usr/bin/env python3
"""Runs hostile installers silently under Wine and reads the stub process's
peak memory from the kernel when it has ended (the Windows process is the
wine64 process itself): a config.toml that unpacks to 256 MiB, stated or
understated, is refused with exit code 1 in no more memory than the refusal
of a small configuration takes.

bounded_memory.py INSTALLERS  (the folder of make-installers.sh)
"""
import os
import sys
from pathlib import Path

from wine_runs import check, failures, run, start

installers = Path(sys.argv[1])
# Above a normal run's peak by less than this, while reading the member whole takes 256 MiB and more.
margin = 8 << 20


def peak_run(name):
    """Exit code and peak resident memory in bytes of a silent run of the installer."""
    child = start(installers / name, '--silent')
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    return child.returncode, usage.ru_maxrss * 1024


# Boots the prefix and starts its wineserver, so that no run below pays for either.
run(installers / 'hostile-product-dot.exe', '--silent')
# A refusal of a small config.toml at the same step of start-up: the normal run.
normal = []
for _ in range(3):
    code, peak = peak_run('hostile-product-dot.exe')
    check(code == 1, f'a small refused configuration ends with exit code 1 (got {code})')
    normal.append(peak)
print(f'     normal refusal: peak {max(normal) >> 10} KiB', flush=True)

for name in ['hostile-config-huge.exe', 'hostile-config-understated.exe']:
    code, peak = peak_run(name)
    check(code == 1, f'{name} ends with exit code 1 (got {code})')
    check(peak <= max(normal) + margin,
          f'{name} peaks at {peak >> 10} KiB, within {margin >> 20} MiB of {max(normal) >> 10} KiB')

if failures:
    sys.exit(f'{len(failures)} failed')
