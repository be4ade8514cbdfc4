# Lists, tuples, dicts and sets through operators and built-ins (no method calls).
l = [3, 1, 2]
l[0] = 5
print(l, l[-1], l[1:], l[::-1], len(l), 2 in l, l + [9], l * 2)
del l[0]
print(l)
t = (1, "a", None)
a, b, c = t
print(t, a, b, c, t[1:], len(t))
first, *rest = range(5)
print(first, rest)
d = {"x": 1}
d["y"] = 2
d["x"] += 10
del d["y"]
print(d, len(d), "x" in d, d["x"])
print(sorted({3: "c", 1: "a", 2: "b"}))
s = {1, 2, 3}
print(sorted(s | {4}), sorted(s & {2, 3, 9}), sorted(s - {1}), len(s), 2 in s)
print(list(zip("ab", [1, 2])), list(enumerate("xy")), list(map(abs, [-1, 2])))
print(list(filter(None, [0, 1, "", "a"])), list(reversed([1, 2, 3])))
print([1, 2] == [1, 2], (1, 2) < (1, 3), [] or "empty", not {})
