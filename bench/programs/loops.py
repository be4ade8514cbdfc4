# Nested loops over small-int arithmetic.
def kernel(n):
    total = 0
    for i in range(n):
        for j in range(n):
            total += (i * j) % 7 - (i ^ j) & 15
    return total

print(kernel(1000))
