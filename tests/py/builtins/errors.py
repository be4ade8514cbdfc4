# The built-in functions' own error texts.
cases = [
    "chr(0x110000)", "chr(-1)", "ord('ab')", "ord('')", "ord(b'xy')",
    "max([])", "min(())", "sorted([1], None)", "pow(2, 3, 5)",
    "compile('1', 'f', 'bogus')", "eval('1', 5)", "next(iter([]))", "getattr(1, 'nope')",
    "1 // 0", "1 % 0", "divmod(1, 0)", "1 / 0", "1 << -1", "undefined_name",
    "issubclass(1, int)", "isinstance(1, 2)", "print(1, file=5)", "__import__('')", "__import__('x', None, None, None, -1)",
]
for src in cases:
    try:
        eval(src)
        print(src, "-> no error")
    except Exception as e:
        print(src, "->", e.__class__, e)
