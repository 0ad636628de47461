#!/usr/bin/python3
# A FUSE share whose reads never return, as a dead network mount's do: one file, catalog.json.
#   hung_share.py MOUNT_POINT WATCHED_PID LIFETIME_SECONDS
# Prints "mounted" once the share is up and "read PATH" for each read it holds. It unmounts
# itself (lazily) and ends, failing every held read, when WATCHED_PID is gone or its lifetime
# is over, so that a test that is killed leaves no hung share behind.
import errno
import os
import stat
import subprocess
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations

mount_point, watched_pid, lifetime = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
never = threading.Event()


class HungShare(Operations):
    def init(self, path):
        print("mounted", flush=True)

    def getattr(self, path, fh=None):
        now = time.time()
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_ctime=now, st_mtime=now, st_atime=now)
        if path == "/catalog.json":
            return dict(st_mode=stat.S_IFREG | 0o644, st_nlink=1, st_size=4096, st_ctime=now, st_mtime=now, st_atime=now)
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return [".", "..", "catalog.json"]

    # Direct reads, as a network share's often are: each read waits for its answer, past any signal.
    def open(self, path, info):
        info.direct_io = 1
        info.fh = 0
        return 0

    def read(self, path, size, offset, fh):
        print("read " + path, flush=True)
        never.wait()
        raise FuseOSError(errno.EIO)


def watch():
    deadline = time.monotonic() + lifetime
    while time.monotonic() < deadline:
        try:
            os.kill(watched_pid, 0)
        except ProcessLookupError:
            break
        time.sleep(0.5)
    subprocess.run(["umount", "-l", mount_point], stderr=subprocess.DEVNULL)
    os._exit(0)


threading.Thread(target=watch, daemon=True).start()
FUSE(HungShare(), mount_point, foreground=True, nothreads=False, raw_fi=True)
