#!/usr/bin/env python3
# The client side of bench/idle: opens COUNT keep-alive connections to 127.0.0.1:PORT, spread over
# source addresses 127.0.0.2 and up (a few hundred each, under the per-address cap), and steps
# through the stages the run script measures, printing a line per stage and waiting for a line on
# standard input before it goes on:
#   open      every connection is accepted (the server has answered nothing yet)
#   answered  each connection has sent one GET PATH and read its whole answer, and stays open
#   closed    every connection is closed
import socket
import sys

port, count, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
PER_ADDRESS = 400

def step(name):
    print(name, flush=True)
    sys.stdin.readline()

connections = []
for i in range(count):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((f"127.0.0.{2 + i // PER_ADDRESS}", 0))
    s.connect(("127.0.0.1", port))
    connections.append(s)
step("open")

request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
for s in connections:
    s.sendall(request)
for s in connections:
    got = b""
    while b"\r\n\r\n" not in got:
        got += s.recv(65536)
    head, _, body = got.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        body += s.recv(65536)
    if not head.startswith(b"HTTP/1.1 200"):
        sys.exit(f"unexpected answer: {head[:80]!r}")
step("answered")

for s in connections:
    s.close()
step("closed")
