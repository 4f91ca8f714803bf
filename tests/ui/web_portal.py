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
# The hash a frame's page command would add: it must never arrive.
HASH2 = "89abcdef0123456789abcdef0123456789abcdef"

PAGES = {
    "/web.php": f"""<html><head><title>Portal Home</title></head><body>
<h1>Portal</h1>
<p><a id="add" href="app:AddTask('{HASH}')">Add the task</a></p>
<p><a id="blank" href="/news.html" target="_blank">News in a new window</a></p>
<p><a id="nav" href="app:Navigate('http%3A%2F%2F127.0.0.1%3APORT%2Fguide.html')">Guide</a></p>
<p><a id="open" href="#" onclick="window.open('/news.html'); return false;">window.open</a></p>
<p><a id="torrent" href="/files/portal.torrent">A torrent</a></p>
</body></html>""",
    "/news.html": "<html><head><title>Portal News</title></head><body><h1>News</h1></body></html>",
    "/guide.html": "<html><head><title>Portal Guide</title></head><body><h1>Guide</h1></body></html>",
    "/search/search/": "<html><head><title>Search Results</title></head><body><h1>Results</h1></body></html>",
    "/bookmarks.php": """<html><head><title>Bookmarks</title></head><body>
<a id="open" href="#" onclick="window.open('/news.html'); return false;">pop</a>
<a id="nav" href="app:Navigate('http%3A%2F%2F127.0.0.1%3APORT%2Fguide.html')">Guide</a>
</body></html>""",
    # A portal page with one frame, made from its query: src (a path on the
    # other origin, "same:" a path on this one, or "data"), sandbox (the
    # frame's sandbox attribute, when given) and case (the title's end).
    # Told "go" by the test, the frame tries a page command its way.
    "/frame.html": """<html><head><title>Frames</title></head><body><script>
var q = new URLSearchParams(location.search);
document.title = 'Frames ' + q.get('case');
var src = q.get('src');
if (src === 'data') {
  src = 'data:text/html,' + encodeURIComponent("<script>addEventListener('message', function () {"
    + " location = \\"app:AddTask('HASH2')\\";"
    + " setTimeout(function () { new Image().src = 'http://127.0.0.1:PORT/tried-data'; }, 300);"
    + " });<\\/script>");
} else if (src.indexOf('same:') === 0) {
  src = 'http://127.0.0.1:PORT' + src.substring(5);
} else {
  src = 'http://127.0.0.1:OTHERPORT' + src;
}
var f = document.createElement('iframe');
f.id = 'f';
if (q.get('sandbox') !== null) f.setAttribute('sandbox', q.get('sandbox'));
f.src = src;
document.body.appendChild(f);
function go() { f.contentWindow.postMessage('go', '*'); }
</script></body></html>""",
    # The frame: its query's action is how it tries.
    "/child.html": """<html><head><title>Child</title></head><body>
<a id="nav" href="app:Navigate('http%3A%2F%2F127.0.0.1%3APORT%2Fguide.html')">Guide</a>
<a id="top" target="_top" href="app:AddTask('HASH2')">Top</a>
<form id="form" target="_top" action="app:AddTask('HASH2')" method="get"></form>
<script>
var action = new URLSearchParams(location.search).get('action');
addEventListener('message', function (e) {
  if (e.data !== 'go') return;
  // First: a refused try may throw.
  setTimeout(function () { new Image().src = 'http://127.0.0.1:PORT/tried-' + action; }, 300);
  if (action === 'location') location = "app:AddTask('HASH2')";
  else if (action === 'refresh') {
    var m = document.createElement('meta');
    m.httpEquiv = 'refresh';
    m.content = "0;url=app:AddTask('HASH2')";
    document.head.appendChild(m);
  }
  else if (action === 'link') document.getElementById('nav').click();
  else if (action === 'top') top.location = "app:AddTask('HASH2')";
  else if (action === 'toplink') document.getElementById('top').click();
  else if (action === 'form') document.getElementById('form').submit();
  else if (action === 'open') window.open("app:AddTask('HASH2')");
  else if (action === 'redirect') location = '/redirect-app';
});
</script></body></html>""",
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
        if path in ("/search/download/", "/files/portal.torrent"):
            self.send_response(200)
            self.send_header("Content-Type", "application/x-bittorrent")
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(len(TORRENT)))
            self.end_headers()
            self.wfile.write(TORRENT)
            return
        if path == "/redirect-app":
            self.send_response(302)
            self.send_header("Location", f"app:AddTask('{HASH2}')")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        page = PAGES.get(path)
        if page is None:
            self.send_response(404)
            self.end_headers()
            return
        body = (page.replace("OTHERPORT", str(self.server.other_port))
                .replace("PORT", str(self.server.portal_port)).replace("HASH2", HASH2).encode())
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
portal.other_port = other.other_port = other.server_address[1]
for s in (portal, other):
    threading.Thread(target=s.serve_forever, daemon=True).start()
with open(port_path + ".tmp", "w") as f:
    f.write(f"{portal.server_address[1]} {other.server_address[1]}\n")
import os
os.rename(port_path + ".tmp", port_path)
# Ends with its parent: stdin closes when the test process exits.
sys.stdin.read()
