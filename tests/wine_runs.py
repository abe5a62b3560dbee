"""What the end-to-end scripts share: running packed installers under the
build tree's Wine prefix (WINEPREFIX) as a user would, ending them for real,
and reading back what they left.

A product folder is packed into installers of its versions by `pack`; each
installer's product is "PRODUCT" installed for the user into
%LOCALAPPDATA%\\Programs\\PRODUCT."""
import getpass
import hashlib
import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

root = Path(__file__).resolve().parent.parent
env = dict(os.environ, WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=')
prefix = Path(env['WINEPREFIX'])
programs = prefix / 'drive_c' / 'users' / getpass.getuser() / 'AppData' / 'Local' / 'Programs'
temp = prefix / 'drive_c' / 'users' / getpass.getuser() / 'Temp'
windows_programs = f'C:\\users\\{getpass.getuser()}\\AppData\\Local\\Programs'
failures = []


def check(condition, what):
    print(('ok   ' if condition else 'FAIL ') + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def run(*args, timeout=300):
    """Runs a Windows program to its end through the build's Wine runner."""
    return subprocess.run([root / 'scripts' / 'wine-run', *map(str, args)], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=timeout).returncode


def start(*args, **kwargs):
    """Starts a Windows program in a Wine process of its own, whose pid is the program's."""
    kwargs.setdefault('stdout', subprocess.DEVNULL)
    return subprocess.Popen(['/usr/lib/wine/wine64', *map(str, args)], env=env, stderr=subprocess.DEVNULL, **kwargs)


def kill(process):
    """Ends a started program at once, as a power cut or the task manager would."""
    os.kill(process.pid, signal.SIGKILL)
    process.wait()


def comes(condition, limit=120):
    """Whether the condition holds within the limit."""
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True


def wait_for(what, condition, limit=120):
    if not comes(condition, limit):
        raise SystemExit(f'FAIL {what} within {limit} s')


def tree_hash(folder):
    """One hash over every file's relative path and bytes, install.log aside."""
    digest = hashlib.sha256()
    for path in sorted(p for p in folder.rglob('*') if p.is_file() and p.name != 'install.log'):
        digest.update(str(path.relative_to(folder)).encode() + b'\0')
        digest.update(path.read_bytes() + b'\0')
    return digest.hexdigest()


def work_folders():
    return sorted(p.name for p in programs.iterdir() if p.name.startswith('.veln-'))


def settled(old):
    """Whether nothing lies beside the install folder, its old folder OLD included, once the removals that outlive
    an uninstaller have ended."""
    deadline = time.monotonic() + 30
    while work_folders() and time.monotonic() < deadline:
        time.sleep(0.05)
    return work_folders() == [] and not old.exists()


# An after-install hook: the probe in the product writes started.txt beside
# itself and waits to be ended.
probe_hook = '[[run]]\nprogram = "{target}\\\\probe.exe"\nat = "after-install"\n'


def log_lines(target):
    """The messages of install.log, without their times."""
    log = target / 'install.log'
    if not log.exists():
        return []
    return [line.split('] ', 1)[1] for line in log.read_text().splitlines()]


def temp_log_lines(product):
    """The messages of the install.log a silent install keeps in the temporary folder."""
    return log_lines(temp / f'{product} Setup')


def entry_key(product):
    return f'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{product}'


def registered_version(product):
    """The uninstall entry's DisplayVersion, or None without an entry."""
    out = subprocess.run([root / 'scripts' / 'wine-run', 'reg', 'query', entry_key(product), '/v', 'DisplayVersion'],
                         env=env, capture_output=True, text=True, timeout=120).stdout
    for line in out.splitlines():
        parts = line.split()
        if parts[:2] == ['DisplayVersion', 'REG_SZ']:
            return parts[2] if len(parts) > 2 else ''
    return None


def make_product(folder, stub, probe, count):
    """A product folder: the stub as its main program, the probe, and COUNT data files of 4 KiB; gives every file
    with its bytes."""
    (folder / 'data').mkdir(parents=True)
    shutil.copy(stub, folder / 'sample.exe')
    shutil.copy(probe, folder / 'probe.exe')
    for i in range(count):
        (folder / 'data' / f'{i:03}.bin').write_bytes(bytes([i % 256]) * 4096)
    return {str(p.relative_to(folder)): p.read_bytes() for p in folder.rglob('*') if p.is_file()}


def pack(packer, stub, product_folder, work, product, version, extra='', name=None):
    """Packs the folder as PRODUCT VERSION (version.txt written first) with the configuration's EXTRA lines and
    gives the installer's path, PRODUCT-NAME.exe in WORK (NAME: the version unless given)."""
    (product_folder / 'version.txt').write_text(version)
    config = work / f'{product}-{name or version}.toml'
    config.write_text(f'product = "{product}"\nversion = "{version}"\npublisher = "Sample Maker"\n'
                      f'main_exe = "sample.exe"\npayload = "p"\nlaunch_at_finish = false\n'
                      f'[shortcuts]\nstart_menu = false\n{extra}')
    installer = work / f'{product}-{name or version}.exe'
    subprocess.run([*packer, '--stub', stub, '--config', config, '--product', product_folder, '--out', installer],
                   check=True, stdout=subprocess.DEVNULL)
    return installer


def files_of(folder):
    """Every file below the folder with its bytes, install.log aside; None without the folder."""
    if not folder.is_dir():
        return None
    return {str(p.relative_to(folder)): p.read_bytes() for p in folder.rglob('*')
            if p.is_file() and p.name != 'install.log'}


def whole(target, product, payload, version):
    """Whether the install folder holds the payload at that version with its uninstaller and nothing else but the
    log, and the uninstall entry names that version."""
    want = dict(payload, **{'version.txt': version.encode()})
    found = files_of(target)
    return (found is not None and set(found) == set(want) | {f'Uninstall {product}.exe'} and
            all(found[name] == data for name, data in want.items()) and registered_version(product) == version)


def forget(product):
    """No trace of the product in the prefix."""
    run('reg', 'delete', entry_key(product), '/f')
    for name in (product, product + '.old'):
        subprocess.run(['rm', '-rf', programs / name])
