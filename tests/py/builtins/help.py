# help(): the welcome text and an object's members (the module list is in help_modules.py).
help()
import errno
help(errno.EPERM)
