# A Richards-like task scheduler: objects, method dispatch and queues.
class Packet:
    def __init__(self, link, ident, kind):
        self.link = link
        self.ident = ident
        self.kind = kind
        self.datum = 0


class Task:
    def __init__(self, ident, priority, work):
        self.ident = ident
        self.priority = priority
        self.work = work
        self.queue = []
        self.count = 0

    def run(self, sched):
        if self.queue:
            p = self.queue.pop(0)
            self.count += 1
            p.datum = (p.datum + self.work) % 255
            target = sched.tasks[(self.ident + p.datum) % len(sched.tasks)]
            target.queue.append(p)
            return True
        return False


class Scheduler:
    def __init__(self, n):
        self.tasks = [Task(i, i % 4, i * 7 + 3) for i in range(n)]
        for i in range(n * 3):
            self.tasks[i % n].queue.append(Packet(None, i, i % 2))

    def schedule(self, rounds):
        moved = 0
        for _ in range(rounds):
            for t in sorted(self.tasks, key=lambda t: (t.priority, t.ident)):
                if t.run(self):
                    moved += 1
        return moved, sum(t.count for t in self.tasks)

print(Scheduler(10).schedule(60000))
