# help(): the welcome text, the module list in columns, and an object's members.
help()
help("modules")
import errno
help(errno.EPERM)
