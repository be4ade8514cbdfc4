# Strings and bytes through operators, slicing, formatting with % and f-strings.
s = "héllo wörld"
print(s, len(s), s[1], s[-1], s[1:4])
print("ab" + "cd", "ab" * 3, "x" in "xyz", "q" not in "xyz", "abc" < "abd")
print("%d|%5s|%-4d|%x|%r" % (42, "hi", 7, 255, "q"))
print(b"abc", b"abc"[1], len(b"\x00\xff"), b"ab" + b"cd")
print(str(12), repr("it's"), repr('say "x"'), str(None), str(True))
print(ord("€"), chr(8364), chr(65) + chr(0x1F600) == "A\U0001F600")
