# Imports from the script's directory: modules, packages, submodules, relative imports,
# from-imports, caching in sys.modules, and a failed load leaving nothing behind.
import sys
import _helper
import _helper as again
print(_helper.value, _helper.double(4), again is _helper, "_helper" in sys.modules)
from _helper import double, value
print(double(value))
from _helper import *
print("_private" in dir())
import pkg
print(pkg.name, pkg.sibling.what)
import pkg.sub
print(pkg.sub.up.what, pkg.sub.leaf_value)
from pkg.sub import leaf
print(leaf.leaf_value)
import bare.mod
print(bare.mod.x)
for attempt in range(2):
    try:
        import _broken
    except ValueError as e:
        print("attempt", attempt, e, "_broken" in sys.modules)
try:
    import no_such_module
except ImportError:
    print("missing module raises ImportError")
try:
    from _helper import no_such_name
except ImportError:
    print("missing name raises ImportError")
