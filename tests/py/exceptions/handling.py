# try/except/else/finally, re-raise, exception arguments, matching by base class and tuple.
def risky(kind):
    if kind == 1:
        raise ValueError("bad value", 7)
    if kind == 2:
        raise KeyError("k")
    if kind == 3:
        return {}["missing"]
    return "fine"

for kind in range(4):
    try:
        r = risky(kind)
    except (TypeError, ValueError) as e:
        print("value-ish", e.args)
    except LookupError as e:
        print("lookup", e.args)
    else:
        print("no error", r)
    finally:
        print("finally", kind)

def reraiser():
    try:
        1 / 0
    except ZeroDivisionError:
        print("handling")
        raise

try:
    reraiser()
except ArithmeticError as e:
    print("caught again", isinstance(e, ZeroDivisionError))

def finally_return():
    try:
        return "from try"
    finally:
        print("finally runs first")

print(finally_return())
try:
    try:
        raise TypeError("inner")
    except TypeError as e:
        raise RuntimeError("outer") from e
except RuntimeError as e:
    print(e, e.__cause__)
try:
    raise StopIteration
except Exception as e:
    print("bare class raised", e.args)
