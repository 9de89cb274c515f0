"""CPU seconds the door uses while it waits at a prompt, beside `sleep` doing the same."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

KVL = os.path.abspath(os.environ.get("KVL_BIN", "build/kvl"))
DATA = os.path.abspath(os.environ.get("KVL_DATA", "data"))
SECONDS = float(os.environ.get("IDLE_SECONDS", "10"))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def tmux(sock, *args):
    return subprocess.run(["tmux", "-L", sock, *args], capture_output=True, text=True,
                          env=dict(os.environ, TERM="xterm-256color")).stdout


def door_idle():
    folder = tempfile.mkdtemp(prefix="kvl-idle-")
    for name in ("KVL.TXT", "KVL.SCO"):
        shutil.copy(os.path.join(DATA, name), folder)
    sock = "kvl-idle-%d" % os.getpid()
    tmux(sock, "new-session", "-d", "-x", "80", "-y", "25", "-c", folder, KVL + " LOCAL")
    try:
        pid = None
        for _ in range(100):
            out = tmux(sock, "list-panes", "-F", "#{pane_pid}").strip()
            if out:
                pid = int(out)
                break
            time.sleep(0.05)
        time.sleep(1)  # past start-up, waiting at the credits' prompt
        before = cpu_seconds(pid)
        time.sleep(SECONDS)
        return cpu_seconds(pid) - before
    finally:
        tmux(sock, "kill-server")
        shutil.rmtree(folder, ignore_errors=True)


def sleep_idle():
    p = subprocess.Popen(["sleep", str(SECONDS + 2)])
    time.sleep(1)
    before = cpu_seconds(p.pid)
    time.sleep(SECONDS)
    used = cpu_seconds(p.pid) - before
    p.kill()
    p.wait()
    return used


if __name__ == "__main__":
    door = door_idle()
    floor = sleep_idle()
    print("| idle %gs at a prompt, local | %.3f CPU s | sleep: %.3f CPU s | target < 0.01 |"
          % (SECONDS, door, floor))
    sys.exit(0)
