# Generator pipelines: yield, yield from, generator expressions.
def numbers(n):
    for i in range(n):
        yield i

def evens(src):
    for x in src:
        if x % 2 == 0:
            yield x

def squares(src):
    yield from (x * x for x in src)

def pipeline(n):
    return sum(squares(evens(numbers(n))))

print(pipeline(1500000))
