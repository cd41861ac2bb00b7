#!/usr/bin/env python3
"""One-connection WebSocket server for bench/message_memory.sh (standard library
only). Listens on 127.0.0.1 on a free port and prints "listening HOST:PORT";
on the first connection it waits for the client's first message (the
subscribe), pauses two seconds, sends the text of MESSAGE_FILE as one text
frame, then MARKER as another, and answers pings until the client leaves.

    message_server.py MESSAGE_FILE MARKER
"""
import base64
import hashlib
import socket
import struct
import sys
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def read_exactly(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_frame(conn):
    first, second = read_exactly(conn, 2)
    length = second & 0x7F
    if length == 126:
        (length,) = struct.unpack("!H", read_exactly(conn, 2))
    elif length == 127:
        (length,) = struct.unpack("!Q", read_exactly(conn, 8))
    mask = read_exactly(conn, 4) if second & 0x80 else b"\0\0\0\0"
    payload = bytes(b ^ mask[i % 4] for i, b in enumerate(read_exactly(conn, length)))
    return first & 0x0F, payload


def send_frame(conn, opcode, payload):
    header = bytes([0x80 | opcode])
    if len(payload) < 126:
        header += bytes([len(payload)])
    elif len(payload) < 1 << 16:
        header += bytes([126]) + struct.pack("!H", len(payload))
    else:
        header += bytes([127]) + struct.pack("!Q", len(payload))
    conn.sendall(header + payload)


def main():
    message_path, marker = sys.argv[1], sys.argv[2].encode()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("listening 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = conn.recv(4096)
        if not chunk:
            return
        request += chunk
    key = next(line.split(b":", 1)[1].strip() for line in request.split(b"\r\n")
               if line.lower().startswith(b"sec-websocket-key:"))
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                 b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    try:
        read_frame(conn)  # the subscribe
        time.sleep(2)
        with open(message_path, "rb") as message:
            send_frame(conn, 0x1, message.read())
        send_frame(conn, 0x1, marker)
        while True:
            opcode, payload = read_frame(conn)
            if opcode == 0x9:
                send_frame(conn, 0xA, payload)
            elif opcode == 0x8:
                return
    except (EOFError, ConnectionError):
        return


if __name__ == "__main__":
    main()
