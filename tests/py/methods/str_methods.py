# str and bytes methods through the method table.
s = "  One two  three "
print(s.split(), s.split(None, 1), s.strip().rsplit(" ", 1), "a,b,,c".split(","))
print(s.strip(), s.lstrip(), s.rstrip(), "xxaxx".strip("x"))
print("ab\ncd\r\nef".splitlines(), "ab\ncd\n".splitlines(True))
print("-".join(["a", "b", "c"]), "".join("xyz"), b"-".join([b"a", b"b"]))
print("hello".find("l"), "hello".rfind("l"), "hello".find("z"), "hello".index("e"), "hello".rindex("l"))
print("hello".count("l"), "aaaa".count("aa"), "abc".count(""), "hello".find("l", -2))
print("hello".startswith("he"), "hello".endswith(("x", "lo")), "hello".startswith("l", 2))
print("ab".replace("", "-"), "aaa".replace("a", "b", 2), "abc".replace("x", "y"))
print("a=b=c".partition("="), "a=b=c".rpartition("="), "abc".partition("x"), "abc".rpartition("x"))
print(repr("ab".center(7)), repr("abc".center(2)), "Hello".lower(), "Hello".upper())
print("  ".isspace(), "".isspace(), "abc".isalpha(), "a1".isalpha(), "123".isdigit())
print("ABC".isupper(), "AbC".isupper(), "abc1".islower(), "1".islower())
print("é".encode(), b"\xc3\xa9".decode(), b"ab".hex(), b"abc".hex("-"), b"".fromhex("0a ff"))
print(b"a b".split(), b"xay".strip(b"xy"), b"abc".find(b"c"), b"abc".find(99), b"abc".upper())
for f in [lambda: "ab".split(""), lambda: "ab".partition(""), lambda: "ab".index("z"), lambda: b"".fromhex("0g")]:
    try:
        f()
    except ValueError as e:
        print("ValueError", e)
