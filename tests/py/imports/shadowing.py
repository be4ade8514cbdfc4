# A file may replace a module of the extensible table (errno) but not one of the main
# table (gc); with an empty sys.path, loaded modules and files are ignored.
import sys
sys.path.insert(0, "shadow")
import errno
import gc
print(errno.marker, hasattr(gc, "collect"))
saved = sys.path
sys.path = []
import errno as builtin_errno
print(hasattr(builtin_errno, "marker"), builtin_errno is errno)
sys.path = saved
import errno as again
print(again is errno)
