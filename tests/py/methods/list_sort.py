# list methods, slice assignment and sorting with keys.
l = [5, 3, 8, 1]
l.sort()
print(l)
l.sort(reverse=True)
print(l)
words = ["pear", "Fig", "apple", "kiwi"]
words.sort(key=len)
print(words[0], words[-1], len(words))
words.sort(key=str.lower if hasattr(str, "lower") else None)
print(sorted([3, 1, 2], key=lambda x: -x), sorted("bca"))
l = [1, 2, 3, 4, 5]
l[1:3] = [9]
print(l)
l[:0] = (7, 7)
print(l)
del l[::1]
print(l)
l = [0, 1, 2]
l.append(3); l.insert(0, -1); l.insert(-1, 9); l.insert(99, 4); l.extend((5,)); l.remove(9)
print(l, l.pop(), l.pop(0), l.index(2), l.count(1), l.copy(), l[::-1])
l.reverse()
print(l)
l.clear()
print(l)
try:
    l.sort(1)
except TypeError as e:
    print("TypeError", e)
t = (1, 2, 1)
print(t.count(1), t.index(2), t.index(1, 1))
