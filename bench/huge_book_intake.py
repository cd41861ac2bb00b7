#!/usr/bin/env python3
"""How fast the viewer takes a depth feed in while it shows a huge book
(standard library and tmux only). A relay on 127.0.0.1 answers the
subscription with ROWS rows, three price levels a side and a venue of its
own for each row, then sends size changes of those rows as fast as the
viewer reads them. The viewer runs in tmux at 120 x 40 (with "g" pressed when
asked); after 3 s the relay counts the messages written into the viewer's
socket for 10 s, and /proc the viewer's CPU. One JSON line:

    bench/huge_book_intake.py VIEWER ROWS [g]

A small book (ROWS 30) is the anchor: the same viewer's intake with nothing
on screen to cost.
"""
import base64, hashlib, json, os, re, socket, struct, subprocess, sys, tempfile, threading, time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
sent = 0
snapshot_done = threading.Event()


def frame(payload, opcode=1):
    header = bytes([0x80 | opcode])
    n = len(payload)
    if n < 126:
        header += bytes([n])
    elif n < 1 << 16:
        header += bytes([126]) + struct.pack("!H", n)
    else:
        header += bytes([127]) + struct.pack("!Q", n)
    return header + payload


def relay(listener, rows):
    global sent
    conn, _ = listener.accept()
    req = b""
    while b"\r\n\r\n" not in req:
        req += conn.recv(4096)
    key = next(l.split(b":", 1)[1].strip() for l in req.split(b"\r\n")
               if l.lower().startswith(b"sec-websocket-key:"))
    acc = base64.b64encode(hashlib.sha1(key + GUID).digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                 b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + acc + b"\r\n\r\n")
    conn.recv(4096)  # subscribe
    per_side = rows // 2
    for side, base in (("bids", "10.0"), ("asks", "10.1")):
        for first in range(0, per_side, 5000):
            entries = ",".join(
                '{"position":%d,"price":%s%d,"size":%d,"exchange":"V%d"}'
                % (p, base, p % 3, 100 + p % 7, p) for p in range(first, min(per_side, first + 5000)))
            conn.sendall(frame(('{"type":"snapshot","%s":[%s]}' % (side, entries)).encode()))
    snapshot_done.set()
    batch = []
    for i in range(20000):
        p = (i * 7919) % per_side
        side = "bid" if i % 2 == 0 else "ask"
        price = ("10.0%d" if side == "bid" else "10.1%d") % (p % 3)
        batch.append(frame(('{"type":"depth","position":%d,"operation":1,"side":"%s","price":%s,'
                            '"size":%d,"exchange":"V%d"}' % (p, side, price, 100 + i % 50, p)).encode()))
    blobs = [b"".join(batch[i:i + 200]) for i in range(0, len(batch), 200)]
    try:
        while True:
            for blob in blobs:
                conn.sendall(blob)
                sent += 200
    except OSError:
        return


def tmux(sock, *args):
    return subprocess.run(["tmux", "-S", sock, *args], capture_output=True, text=True).stdout


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    viewer, rows = sys.argv[1], int(sys.argv[2])
    grouped = len(sys.argv) > 3 and sys.argv[3] == "g"
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    threading.Thread(target=relay, args=(listener, rows), daemon=True).start()
    home = tempfile.mkdtemp()
    sock = os.path.join(home, "tmux")
    url = "ws://127.0.0.1:%d" % port
    tmux(sock, "-f", "/dev/null", "new-session", "-d", "-x", "120", "-y", "40", "-e", "HOME=" + home,
         "-e", "TERM=xterm-256color", "exec %s ABAT --remote %s/api/ws/l2 --luld-ws-url %s/api/ws/luld "
         "--log-file %s/log" % (viewer, url, url, home))
    pid = int(tmux(sock, "display-message", "-p", "#{pane_pid}").strip())
    snapshot_done.wait()
    start = time.time()
    while True:
        m = re.search(r"Updates: (\d+)", tmux(sock, "capture-pane", "-p"))
        if m and int(m.group(1)) >= rows:
            break
        time.sleep(0.2)
    loaded = time.time() - start
    if grouped:
        tmux(sock, "send-keys", "g")
    time.sleep(3)
    s0, c0, t0 = sent, cpu_seconds(pid), time.time()
    time.sleep(10)
    s1, c1, t1 = sent, cpu_seconds(pid), time.time()
    screen = tmux(sock, "capture-pane", "-p")
    tmux(sock, "kill-server")
    rate = (s1 - s0) / (t1 - t0)
    print(json.dumps({"rows": rows, "grouped": grouped, "book_applied_s": round(loaded, 1),
                      "messages_per_s": round(rate), "viewer_cpu_share": round((c1 - c0) / (t1 - t0), 2),
                      "grouped_on_screen": "Price ×5" in screen}))


main()
