# Format-specifier and % tables over ints and strings.
specs = ["", "d", "5d", "<5d", "^6d", "=+6d", "05d", ",d", "_d", "x", "#x", "X", "#o", "b", "#b", "c"]
for fmt_spec in specs:
    print(repr(fmt_spec), repr(("{:" + fmt_spec + "}").format(65)), repr(("{:" + fmt_spec + "}").format(1234567) if fmt_spec != "c" else ""))
for fmt_spec in ["", "s", "5", "<5", ">5", "^5", "*^7", ".2", "5.1"]:
    print(repr(fmt_spec), repr(("{:" + fmt_spec + "}").format("abc")))
print("{0}{1}{0}".format("a", "b"), "{x}{y!r}".format(x=1, y="q"), "{:{w}}|".format(7, w=4))
print("{{}} {}".format(1), "{:>{}}".format("r", 3))
for fmt, val in [("%d", 42), ("%5d", 42), ("%-5d|", 42), ("%05d", -42), ("%x", 255), ("%#x", 255),
                 ("%X", 255), ("%o", 8), ("%#o", 8), ("%c", 65), ("%c", "z"), ("%s", "s"), ("%r", "s"),
                 ("%.2s", "abc"), ("%5s|", "ab"), ("%%", ())]:
    print(repr(fmt), repr(fmt % val))
print("%s-%r" % ("a", "b"), "%(k)s=%(v)d" % {"k": "n", "v": 3}, "%*d|" % (4, 2))
for bad in ["{", "}", "{0}{}", "{}{0}", "{!x}", "{:=s}"]:
    try:
        bad.format(1, 2)
    except ValueError as e:
        print("ValueError", e)
    except IndexError as e:
        print("IndexError", e)
for bad in [("%d %d", (1,)), ("%d", (1, 2)), ("%(a)d", 1), ("%(a", {"a": 1}), ("%y", 1), ("%", ())]:
    try:
        bad[0] % bad[1]
    except ValueError as e:
        print("ValueError", e)
    except TypeError as e:
        print("TypeError", e)
for v in [-1, 0x110000]:
    for f in ("{:c}".format, lambda x: "%c" % x):
        try:
            f(v)
        except OverflowError as e:
            print("OverflowError", e)
