# Class statements through the builtins' __build_class__: methods, inheritance, super,
# user exceptions caught by base class.
class Base:
    kind = "base"
    def __init__(self, n):
        self.n = n
    def describe(self):
        return "%s %d" % (self.kind, self.n)

class Child(Base):
    kind = "child"
    def describe(self):
        return "<" + super().describe() + ">"

print(Base(1).describe(), Child(2).describe(), isinstance(Child(0), Base), type(Child(0)).__name__)

class AppError(ValueError):
    pass

try:
    raise AppError("custom")
except ValueError as e:
    print(type(e).__name__, e, isinstance(e, AppError))
