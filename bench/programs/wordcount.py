# Dict-heavy word counting over generated text.
def words(n):
    vocab = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa"]
    out = []
    x = 12345
    for _ in range(n):
        x = (x * 1103515245 + 12345) % 2147483648
        out.append(vocab[x % 10] + str(x % 37))
    return out

def count(ws):
    counts = {}
    for w in ws:
        counts[w] = counts.get(w, 0) + 1
    return counts

c = count(words(300000))
print(len(c), max(c.values()), min(c.values()), sum(c.values()))
