# globals(), locals(), dir() and the builtins module as a name space.
import builtins
x = 1
print("x" in globals(), globals()["x"])
print(locals() is globals())
print([n for n in dir() if n[0] != "_"])
print(builtins.len("ab"), builtins.__name__)
builtins.shared_name = "seen everywhere"
def g():
    return shared_name
print(g())
print("pow" in dir(builtins), "ValueError" in dir(builtins))
