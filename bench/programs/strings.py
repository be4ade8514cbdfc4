# String building: slicing, concatenation, join, formatting.
def build(n):
    parts = []
    for i in range(n):
        s = "item%d" % i
        parts.append(s[2:] + s[:2] + "-" + str(len(s)))
    text = ",".join(parts)
    return len(text), text.count("1"), text[:20]

print(build(400000))
