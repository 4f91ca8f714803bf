#!/usr/bin/env python3
"""A loopback portal for the browser tests: two ports serve the same pages
(the second is another origin), none of them cached (each load is a
request in the log), a results page at the search service's
search path and, at its download path, a small torrent; every request's
path is appended to the log file. Writes
"<port> <other port>" to the port file once listening."""
import http.server
import socketserver
import sys
import threading

log_path, port_path = sys.argv[1], sys.argv[2]
HASH = "0123456789abcdef0123456789abcdef01234567"

PAGES = {
    "/web.php": f"""<html><head><title>Portal Home</title></head><body>
<h1>Portal</h1>
<p><a id="add" href="app:AddTask('{HASH}')">Add the task</a></p>
<p><a id="blank" href="/news.html" target="_blank">News in a new window</a></p>
<p><a id="nav" href="app:Navigate('http%3A%2F%2F127.0.0.1%3APORT%2Fguide.html')">Guide</a></p>
<p><a id="open" href="#" onclick="window.open('/news.html'); return false;">window.open</a></p>
</body></html>""",
    "/news.html": "<html><head><title>Portal News</title></head><body><h1>News</h1></body></html>",
    "/guide.html": "<html><head><title>Portal Guide</title></head><body><h1>Guide</h1></body></html>",
    "/search/search/": "<html><head><title>Search Results</title></head><body><h1>Results</h1></body></html>",
    "/bookmarks.php": """<html><head><title>Bookmarks</title></head><body>
<a id="open" href="#" onclick="window.open('/news.html'); return false;">pop</a>
<a id="nav" href="app:Navigate('http%3A%2F%2F127.0.0.1%3APORT%2Fguide.html')">Guide</a>
</body></html>""",
}
# What the search service gives for any info hash: one 16000-byte file
# whose tracker is a closed local port.
TORRENT = (b"d8:announce27:http://127.0.0.1:9/announce4:infod6:lengthi16000e"
           b"4:name15:portal-file.bin12:piece lengthi16384e6:pieces20:" + b"x" * 20 + b"ee")
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        port = self.server.server_address[1]
        with lock, open(log_path, "a") as log:
            log.write(f"{port} {self.path}\n")
        path = self.path.split("?")[0]
        if path == "/search/download/":
            self.send_response(200)
            self.send_header("Content-Type", "application/x-bittorrent")
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(len(TORRENT)))
            self.end_headers()
            self.wfile.write(TORRENT)
            return
        page = PAGES.get(path)
        if page is None:
            self.send_response(404)
            self.end_headers()
            return
        body = page.replace("PORT", str(self.server.portal_port)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


portal = Server(("127.0.0.1", 0), Handler)
other = Server(("127.0.0.1", 0), Handler)
portal.portal_port = other.portal_port = portal.server_address[1]
for s in (portal, other):
    threading.Thread(target=s.serve_forever, daemon=True).start()
with open(port_path + ".tmp", "w") as f:
    f.write(f"{portal.server_address[1]} {other.server_address[1]}\n")
import os
os.rename(port_path + ".tmp", port_path)
# Ends with its parent: stdin closes when the test process exits.
sys.stdin.read()
