# A small n-body simulation: float arithmetic in lists (results rounded to survive single precision).
def advance(bodies, dt, steps):
    for _ in range(steps):
        n = len(bodies)
        for i in range(n):
            bi = bodies[i]
            for j in range(i + 1, n):
                bj = bodies[j]
                dx = bi[0] - bj[0]
                dy = bi[1] - bj[1]
                d2 = dx * dx + dy * dy + 1.0
                mag = dt / (d2 * d2 ** 0.5)
                bi[2] -= dx * bj[4] * mag
                bi[3] -= dy * bj[4] * mag
                bj[2] += dx * bi[4] * mag
                bj[3] += dy * bi[4] * mag
        for b in bodies:
            b[0] += dt * b[2]
            b[1] += dt * b[3]

bodies = [[float(i), float(i % 3), 0.0, 0.0, 1.0 + i % 2] for i in range(8)]
advance(bodies, 0.001, 20000)
print(round(sum(b[0] for b in bodies), 1))
