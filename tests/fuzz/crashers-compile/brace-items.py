x = {1: a, 2: b}
y = {a, b}
z = {a: 1, **k} if 0 else {c,}
