"""Plain HTTP CONNECT proxy on 127.0.0.1 for the updater tests.

Usage: loopback_connect_proxy.py LOG LIFETIME_SECONDS
Prints its port, appends one line per CONNECT target to LOG, tunnels only to 127.0.0.1,
and exits by itself after LIFETIME_SECONDS.
"""

import os
import socket
import sys
import threading


def pipe(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        for s in (source, target):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(client, log_path):
    head = b""
    while b"\r\n\r\n" not in head:
        data = client.recv(4096)
        if not data:
            client.close()
            return
        head += data
    request = head.split(b"\r\n", 1)[0].decode("latin-1").split()
    host, _, port = request[1].rpartition(":") if len(request) > 1 else ("", "", "0")
    if len(request) < 2 or request[0] != "CONNECT" or host != "127.0.0.1":
        client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
        client.close()
        return
    with open(log_path, "a", encoding="utf-8") as log:
        log.write(request[1] + "\n")
    upstream = socket.create_connection((host, int(port)))
    client.sendall(b"HTTP/1.1 200 Connection established\r\nX-Proxy: loopback\r\n\r\n")
    threading.Thread(target=pipe, args=(client, upstream), daemon=True).start()
    pipe(upstream, client)


def main():
    log_path, lifetime = sys.argv[1], float(sys.argv[2])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    threading.Timer(lifetime, lambda: os._exit(0)).start()
    print(listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, log_path), daemon=True).start()


if __name__ == "__main__":
    main()
