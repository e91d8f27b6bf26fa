#!/usr/bin/python3
"""A file system that passes everything through to a folder, except that a folder's sync fails
with EIO while a trigger file exists: a disk that reports a write error after a rename it has
already made. Where the trigger holds "unlink" and an error's name ("unlink EIO"), removing a
file fails with that error too, and where it holds "fsync" and an error's name ("fsync EIO"), so
does a file's sync; where it holds "getattr", an error's name and a file's name
("getattr EIO a.fxp"), reading what the entries of that name are fails with it (a bad sector).
Nothing is cached in the kernel, so that each look reaches the file system. Runs in the
foreground until it is unmounted.

Usage: failing-sync-fs.py BACKING_FOLDER MOUNT_POINT TRIGGER_FILE
"""

import errno
import os
import sys

from fusepy import FUSE, FuseOSError, Operations


class FailingSync(Operations):
    def __init__(self, root, trigger):
        self.root = root
        self.trigger = trigger

    def _path(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def access(self, path, mode):
        if not os.access(self._path(path), mode, follow_symlinks=False):
            raise FuseOSError(errno.EACCES)

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode, follow_symlinks=False)

    def chown(self, path, uid, gid):
        os.chown(self._path(path), uid, gid, follow_symlinks=False)

    def _failing(self, operation):
        try:
            with open(self.trigger) as trigger:
                words = trigger.read().split()
        except OSError:
            words = []

        return words if len(words) >= 2 and words[0] == operation and hasattr(errno, words[1]) else None

    def getattr(self, path, fh=None):
        words = self._failing("getattr")

        if words is not None and len(words) == 3 and os.path.basename(path) == words[2]:
            raise FuseOSError(getattr(errno, words[1]))

        info = os.lstat(self._path(path))
        return {key: getattr(info, key) for key in ("st_mode", "st_ino", "st_nlink", "st_uid", "st_gid", "st_size",
                                                    "st_atime", "st_mtime", "st_ctime")}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def readlink(self, path):
        return os.readlink(self._path(path))

    def mknod(self, path, mode, dev):
        os.mknod(self._path(path), mode, dev)

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def unlink(self, path):
        words = self._failing("unlink")

        if words is not None and len(words) == 2:
            raise FuseOSError(getattr(errno, words[1]))

        os.unlink(self._path(path))

    def symlink(self, name, target):
        os.symlink(target, self._path(name))

    def link(self, target, source):
        os.link(self._path(source), self._path(target))

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    def utimens(self, path, times=None):
        os.utime(self._path(path), times, follow_symlinks=False)

    def statfs(self, path):
        info = os.statvfs(self._path(path))
        return {key: getattr(info, key) for key in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree",
                                                    "f_files", "f_flag", "f_frsize", "f_namemax")}

    def open(self, path, flags):
        return os.open(self._path(path), flags)

    def create(self, path, mode, fi=None):
        return os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        if fh is None:
            os.truncate(self._path(path), length)
        else:
            os.ftruncate(fh, length)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)

    def fsync(self, path, datasync, fh):
        words = self._failing("fsync")

        if words is not None and len(words) == 2:
            raise FuseOSError(getattr(errno, words[1]))

        os.fsync(fh)

    def fsyncdir(self, path, datasync, fh):
        if os.path.exists(self.trigger):
            raise FuseOSError(errno.EIO)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)

    FUSE(FailingSync(sys.argv[1], sys.argv[3]), sys.argv[2], foreground=True, nothreads=True, use_ino=True,
         attr_timeout=0, entry_timeout=0, negative_timeout=0)
