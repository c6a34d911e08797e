"""HTTPS server on 127.0.0.1 for the updater tests.

Usage: loopback_https_server.py CERT KEY ROUTES HOST LIFETIME_SECONDS
Prints the port it listens on at HOST (a loopback address), then serves the routes in the
ROUTES JSON file (read anew for every request), and appends each request's path as one line
to ROUTES.log:
{"/path": {"status": 200, "body": "...", "mode": "length", "location": "..."}}.
Modes: length (Content-Length, or "length" in its place when given), chunked (with a
Content-Length of "length" beside it when given), close (body ends when the connection
closes), cut (announces the full length, sends half, then closes), stall (sends a little,
then waits), dribble ("piece" bytes, default 1, every "interval" seconds for at most
"seconds"; the length is announced unless "announce" is false, then each piece is a chunk),
endless (64 KiB chunks with no length until the client hangs up or "seconds" pass).
It exits by itself after LIFETIME_SECONDS.
"""

import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse


def main():
    cert, key, routes_path, host = sys.argv[1:5]
    lifetime = float(sys.argv[5])

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            with open(routes_path + ".log", "a", encoding="utf-8") as log:
                log.write(self.path + "\n")
            with open(routes_path, encoding="utf-8") as f:
                routes = json.load(f)
            route = routes.get(self.path) or routes.get(urllib.parse.urlsplit(self.path).path)
            if route is None:
                route = {"status": 404, "body": "no such route"}
            status = route.get("status", 200)
            body = route.get("body", "").encode("utf-8")
            mode = route.get("mode", "length")

            self.send_response(status)
            if "location" in route:
                self.send_header("Location", route["location"])
            if mode == "chunked":
                if "length" in route:
                    self.send_header("Content-Length", str(route["length"]))
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                half = len(body) // 2
                for part in (body[:half], body[half:]):
                    if part:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                self.wfile.write(b"0\r\n\r\n")
            elif mode == "close":
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                self.close_connection = True
                self.connection.unwrap()
            elif mode == "cut":
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
            elif mode == "stall":
                self.send_header("Content-Length", str(len(body) + 1000))
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
                time.sleep(route.get("seconds", 10))
                self.close_connection = True
            elif mode == "dribble":
                announce = route.get("announce", True)
                if announce:
                    self.send_header("Content-Length", str(len(body)))
                else:
                    self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                end = time.monotonic() + route.get("seconds", 20)
                step = route.get("piece", 1)
                for i in range(0, len(body), step):
                    if time.monotonic() > end:
                        break
                    part = body[i : i + step]
                    self.wfile.write(part if announce else b"%x\r\n%s\r\n" % (len(part), part))
                    self.wfile.flush()
                    time.sleep(route.get("interval", 0.2))
                self.close_connection = True
            elif mode == "endless":
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                block = b"e" * 65536
                end = time.monotonic() + route.get("seconds", 20)
                while time.monotonic() < end:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
                self.close_connection = True
            else:
                self.send_header("Content-Length", str(route.get("length", len(body))))
                self.end_headers()
                self.wfile.write(body)
                if "length" in route:
                    self.close_connection = True

    server = http.server.ThreadingHTTPServer((host, 0), Handler)
    server.daemon_threads = True
    # Clients that hang up early (refused heads, size limits) are expected here.
    server.handle_error = lambda request, address: None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)

    threading.Timer(lifetime, lambda: os._exit(0)).start()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
