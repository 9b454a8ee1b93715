"""Serves a folder over HTTP for the CRL download tests.

Files keep their modification time as Last-Modified. Each request's line and headers are written
to standard error, so that a test can see what the client sent. "/stall" answers with a head and
one byte and then stays silent.
"""
import http.server
import os
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        sys.stderr.write("REQUEST %s\n" % self.requestline)
        for name, value in self.headers.items():
            sys.stderr.write("HEADER %s: %s\n" % (name, value))
        sys.stderr.flush()
        if self.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"0")
            self.wfile.flush()
            time.sleep(60)
            return
        super().do_GET()

    def log_message(self, *args):
        pass


def main():
    os.chdir(sys.argv[1])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[2])), Handler)
    sys.stderr.write("serving\n")
    sys.stderr.flush()
    server.serve_forever()


main()
