# Exception-heavy loop: raise, catch, finally, re-raise.
class Miss(Exception):
    pass

def lookup(d, k):
    try:
        return d[k]
    except KeyError:
        raise Miss(k)

def run(n):
    d = {i: i * 2 for i in range(0, 100, 3)}
    hits = misses = cleanups = 0
    for i in range(n):
        try:
            hits += lookup(d, i % 100)
        except Miss:
            misses += 1
        finally:
            cleanups += 1
    return hits, misses, cleanups

print(run(300000))
