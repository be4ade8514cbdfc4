# Method-call heavy object-oriented code: attribute access, bound methods, inheritance.
class Shape:
    def __init__(self, w, h):
        self.w = w
        self.h = h

    def area(self):
        return self.w * self.h

    def grow(self, d):
        self.w += d
        self.h += d
        return self


class Square(Shape):
    def __init__(self, s):
        super().__init__(s, s)

    def area(self):
        return self.w * self.w


def run(n):
    total = 0
    shapes = [Shape(i % 7 + 1, i % 5 + 1) if i % 2 else Square(i % 9 + 1) for i in range(100)]
    for _ in range(n):
        for s in shapes:
            total += s.grow(1).area()
            s.grow(-1)
    return total

print(run(8000))
