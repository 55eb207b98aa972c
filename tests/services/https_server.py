#!/usr/bin/env python3
"""A small HTTPS server for the service tests: serves a folder, plus a few test paths.

Usage: https_server.py CERT KEY ROOT  -- prints the port it listens on, then serves until killed.
  /redirect?to=URL   answers 302 to URL; with &body=endless the answer's body never ends
  /chunks?n=N        streams N chunks of 1000 bytes, 50 ms apart
  /slow              sends its head, then one byte a second for a minute
  /silent            takes the request and answers nothing; closes after 20 s
  /stall             sends its head and 10 of 1000 bytes, then nothing; closes after 20 s
  /chunked/FILE      serves FILE from the folder without a length, in chunks of 16 KiB
  ANY?echo           answers the path as it arrived (escapes and all), for any path
"""
import http.server, ssl, sys, time, urllib.parse, os

cert, key, root = sys.argv[1:4]

class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def __init__(self, *a, **k):
        super().__init__(*a, directory=root, **k)
    def log_message(self, *a):
        pass
    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.query == "echo":
            body = url.path.encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif url.path == "/redirect":
            endless = query.get("body") == ["endless"]
            self.send_response(302)
            self.send_header("Location", query["to"][0])
            self.send_header("Transfer-Encoding" if endless else "Content-Length", "chunked" if endless else "0")
            self.end_headers()
            while endless:
                self.wfile.write(b"4000\r\n" + b"r" * 0x4000 + b"\r\n")
        elif url.path == "/chunks":
            n = int(query.get("n", ["5"])[0])
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(n):
                chunk = bytes([65 + i % 26]) * 1000
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                self.wfile.flush()
                time.sleep(0.05)
            self.wfile.write(b"0\r\n\r\n")
        elif url.path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", "60")
            self.end_headers()
            for _ in range(60):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(1)
        elif url.path == "/silent":
            time.sleep(20)
            self.close_connection = True
        elif url.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(20)
            self.close_connection = True
        elif url.path.startswith("/chunked/"):
            with open(os.path.join(root, url.path[len("/chunked/"):]), "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for at in range(0, len(data), 16384):
                chunk = data[at:at + 16384]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            self.wfile.write(b"0\r\n\r\n")
        else:
            super().do_GET()

class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # a client that hangs up early (the tests' limits end requests on purpose)

server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
