# Time from process start to the first prompt on the simulated board, and the round trip of a
# typed expression at the prompt. Run by hand: python3 bench/board/prompt_latency.py
import sys, time, os, statistics
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'board'))
from simboard import SimBoard
b = SimBoard(time_scale=1)
t0 = time.monotonic()
b.boot(); b.child.delaybeforesend = None
b.expect_text("Press any key to enter the REPL. Use CTRL-D to reload.\r\n", timeout=30)
t1 = time.monotonic()
b.send(b"x")
b.expect_text(">>> ")
t2 = time.monotonic()
lat = []
for i in range(20):
    s = time.monotonic()
    b.send(("%d+%d\r" % (i, i)).encode())
    b.expect_text("%d\r\n>>> " % (2 * i))
    lat.append(time.monotonic() - s)
print("start to 'Press any key': %.3f s; to first >>>: %.3f s" % (t1 - t0, t2 - t0))
print("typed expression round trip: median %.2f ms, max %.2f ms" % (statistics.median(lat) * 1000, max(lat) * 1000))
b.close()
