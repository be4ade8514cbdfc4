# dict and set methods.
d = {"a": 1}
d.update([("b", 2)], c=3)
print(sorted(d.items()), d.get("a"), d.get("z"), d.get("z", 0), d.setdefault("e", 5), d.pop("e"))
print(d.pop("zz", None), sorted(d.keys()), sorted(d.values()), len(d.copy()))
try:
    d.pop("zz")
except KeyError as e:
    print("KeyError", repr(e.args[0]))
print(sorted({}.fromkeys("ab").items()), sorted({}.fromkeys([1, 2], 0).items()))
e = {}
try:
    e.popitem()
except KeyError as ex:
    print("KeyError", repr(ex.args[0]))
d.clear()
print(d)
s = {1, 2, 3}
s.add(4); s.discard(9); s.remove(1)
print(sorted(s), sorted(s.union([7], (8,))), sorted(s.intersection([2, 3, 9])), sorted(s.difference([2])))
print(sorted(s.symmetric_difference([3, 5])), s.issubset(range(10)), s.issuperset([2]), s.isdisjoint([0]))
s.update([10]); s.difference_update([10]); s.intersection_update([2, 3]); s.symmetric_difference_update([3, 6])
print(sorted(s), s.__contains__(2), len(s.copy()))
try:
    s.remove(99)
except KeyError as ex:
    print("KeyError", repr(ex.args[0]))
s.clear()
try:
    s.pop()
except KeyError as ex:
    print("KeyError", repr(ex.args[0]))
f = frozenset([1, 2])
print(sorted(f.union([3])), hasattr(f, "add"), sorted(f.copy()))
