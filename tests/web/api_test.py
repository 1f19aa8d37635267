"""The browser UI's API as a stranger might call it: every bad request is
answered with its 4xx and a JSON message, and changes nothing (the page,
the pipes, the tree, the log and the file space stay as they were)."""

import os
import select
import socket
import threading
import time
import unittest

import serve_support as support


def fingerprint(server):
    state = server.state()
    files = []
    for folder, _, names in os.walk(server.files):
        for name in names:
            st = os.stat(os.path.join(folder, name))
            files.append((os.path.relpath(os.path.join(folder, name), server.files), st.st_size, st.st_mtime_ns))
    last = state["log"][-1]["seq"] if state["log"] else -1
    return state["page"], state["pipes"], state["tree"], state["box"], last, sorted(files)


class ApiTest(unittest.TestCase):
    zvhost = None       # set by run.py
    artifacts = None

    @classmethod
    def setUpClass(cls):
        cls.files = support.make_station(cls.zvhost, "1")
        support.create_settings(cls.zvhost, cls.files, 1, 4)
        cls.server = support.Server(cls.zvhost, cls.files)
        opened = cls.server.request("/api/open", {"node": "SN1", "page": 1022})
        assert opened.status == 200, opened.body

    @classmethod
    def tearDownClass(cls):
        status = cls.server.stop()
        support.remove(cls.files)
        assert status == 0, cls.server.stderr

    def refused(self, status, path, body=None, **kwargs):
        """`path` answers `status` with a JSON error, and nothing changes."""
        before = fingerprint(self.server)
        answer = self.server.request(path, body, **kwargs)
        self.assertEqual(answer.status, status, answer.body)
        self.assertTrue(answer.headers.get("Content-Type", "").startswith("application/json"), answer.headers)
        self.assertTrue(answer.json()["error"], answer.body)
        self.assertEqual(fingerprint(self.server), before)
        return answer.json()["error"]

    def test_unknown_node(self):
        self.assertIn("SN9", self.refused(404, "/api/open", {"node": "SN9", "page": 1022}))
        self.refused(404, "/api/open", {"node": "", "page": 1022})

    def test_unknown_page(self):
        for page in (1019, 1016, 0):  # a sensor's page, no page at all, nothing
            with self.subTest(page=page):
                self.refused(404, "/api/open", {"node": "SN1", "page": page})

    def test_unknown_control(self):
        for control in (4242, -1):  # none, and the statics' shared identifier
            with self.subTest(control=control):
                self.refused(404, "/api/action", {"action": "click", "control": control})
        self.refused(404, "/api/display?name=Nothing")

    def test_unknown_action(self):
        self.refused(400, "/api/action", {"action": "drag", "control": 1013})
        self.refused(400, "/api/action", {"action": "select", "control": 1013, "index": 0})  # a button has no items
        self.refused(400, "/api/action", {"control": 1013})
        self.refused(400, "/api/messagebox", {"id": 1, "answer": "Maybe"})

    def test_answer_to_no_message_box(self):
        self.refused(409, "/api/messagebox", {"id": 1, "answer": "OK"})

    def test_malformed_body(self):
        cases = [
            (b"{not json", 400),
            (b"[1, 2]", 400),
            (b'{"node": "SN1", "page": "1022"}', 400),
            (b'{"node": "SN1", "page": 1022.5}', 400),
            (b'{"node": ["SN1"], "page": 1022}', 400),
            (b'{"a":' * 200 + b"1" + b"}" * 200, 400),
        ]
        for raw, status in cases:
            with self.subTest(body=raw[:40]):
                self.refused(status, "/api/open", raw=raw)
        self.refused(415, "/api/open", raw=b'{"node": "SN1", "page": 1022}',
                     headers={"Content-Type": "text/plain"})
        self.refused(400, "/api/play", {"on": "yes"})

    def test_oversized_body(self):
        self.refused(413, "/api/action", {"action": "type", "control": 1025, "text": "4" * 100000})

    def test_foreign_origin(self):
        foreign = {"Origin": "http://evil.example"}
        self.refused(403, "/api/play", {"on": True}, headers=foreign)
        self.refused(403, "/api/open", {"node": "SN1/A", "page": 1019}, headers=foreign)
        self.refused(403, "/api/state", headers=foreign)
        self.refused(403, "/api/play", {"on": True}, headers={"Origin": "null"})
        # A name a stranger's DNS could point at this machine.
        self.refused(403, "/api/play", {"on": True}, headers={"Host": "evil.example:%s" % self.server.url.rsplit(":", 1)[1]})
        # The page's own origin is welcome.
        own = self.server.request("/api/state", headers={"Origin": self.server.url})
        self.assertEqual(own.status, 200)

    def test_no_path_is_opened(self):
        for path in ("/station.json", "/../station.json", "/%2e%2e/station.json", "/api/../station.json",
                     "/SN1/Settings.xml", "/app.js/../../station.json", "/etc/passwd", "/api/unknown"):
            with self.subTest(path=path):
                self.refused(404, path)
        for path, kind in (("/", "text/html"), ("/index.html", "text/html"), ("/app.js", "text/javascript"),
                           ("/style.css", "text/css")):
            with self.subTest(path=path):
                answer = self.server.request(path)
                self.assertEqual(answer.status, 200)
                self.assertTrue(answer.headers["Content-Type"].startswith(kind), answer.headers)

    def refused_raw(self, status, data):
        """Bytes sent as they are: `status` with a JSON error of ASCII only."""
        answer = self.server.raw(data)
        self.assertEqual(answer.status, status, answer.body)
        self.assertEqual(answer.headers.get("Content-Type"), "application/json", answer.headers)
        self.assertTrue(all(b < 0x80 for b in answer.body), answer.body)
        self.assertTrue(answer.json()["error"], answer.body)
        return answer.json()["error"]

    def test_bad_bytes_are_refused_and_never_repeated(self):
        """A web page the operator opens can send any path; nothing ends the server."""
        host = self.server.host.encode()
        before = fingerprint(self.server)
        close = b"\r\nConnection: close\r\n\r\n"
        bad_json = b'{"node": "\xff\xfe", "page": 1}'
        cases = [
            (404, b"GET /%ff HTTP/1.1\r\nHost: " + host + close),
            (404, b"GET /%ff%fe/%00 HTTP/1.1\r\nHost: " + host + close),
            (404, b"GET /api/display?name=%ff%c3 HTTP/1.1\r\nHost: " + host + close),
            (400, b"GET /api/display?name=%zz HTTP/1.1\r\nHost: " + host + close),
            (400, b"GET /\xff HTTP/1.1\r\nHost: " + host + close),
            (400, b"\xff\xfe\xfd\r\n\r\n"),
            (400, b"GET / HTTP/1.1\r\nHost: " + host + b"\r\nX: a\x00b" + close),
            (403, b"GET /api/state HTTP/1.1\r\nHost: \xff\xfe" + close),
            (403, b"GET /api/state HTTP/1.1\r\nHost: " + host + b"\r\nOrigin: http://\xc3\x28" + close),
            (400, b"POST /api/open HTTP/1.1\r\nHost: " + host + b"\r\nContent-Type: application/json\r\n"
                  b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(bad_json) + bad_json),
            (505, b"GET / HTTP/3.0\r\nHost: " + host + close),
        ]
        for status, data in cases:
            with self.subTest(request=data[:60]):
                self.refused_raw(status, data)
        self.assertIsNone(self.server.process.poll(), self.server.stderr)
        self.assertEqual(fingerprint(self.server), before)
        # The path comes back escaped.
        self.assertIn("\\xff", self.refused(404, "/%ff").lower())

    def test_chunked_bodies_have_the_same_limit(self):
        chunked = (b"POST /api/play HTTP/1.1\r\nHost: " + self.server.host.encode() +
                   b"\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")
        small = self.server.raw(chunked[:-2] + b"Connection: close\r\n\r\n" + b"4\r\n{\"on\r\n9\r\n\": false}\r\n0\r\n\r\n")
        self.assertEqual(small.status, 200, small.body)
        before = support.rss_kib(self.server.pid())
        with self.server.connect() as s:
            s.sendall(chunked)
            chunk = b"10000\r\n" + b"x" * 65536 + b"\r\n"
            sent = 0
            try:
                # A client that sends until it is answered, as far as 64 MiB.
                while sent < 64 << 20 and not select.select([s], [], [], 0)[0]:
                    s.sendall(chunk)
                    sent += len(chunk)
            except OSError:
                pass
            answer = support.read_answer(s)
        self.assertEqual(answer.status, 413, answer.body)
        self.assertLess(sent, 8 << 20)
        self.assertLess(support.rss_kib(self.server.pid()) - before, 16 << 10)

    def test_content_type_is_matched_exactly(self):
        for kind in ("application/jsonp", "application/json-patch+json", "text/plain", "application/x-json"):
            with self.subTest(kind=kind):
                self.refused(415, "/api/play", {"on": False}, headers={"Content-Type": kind})
        for kind in ("application/json; charset=utf-8", "Application/JSON"):
            with self.subTest(kind=kind):
                self.assertEqual(self.server.request("/api/play", {"on": False},
                                                     headers={"Content-Type": kind}).status, 200)

    def test_methods(self):
        self.refused(405, "/api/state", method="DELETE")
        self.refused(405, "/api/play", method="GET")
        self.refused(405, "/", {"on": True})

    def test_unread_event_stream_holds_nothing_up(self):
        """A browser that stops reading does not stop the loop."""
        host, port = self.server.host.rsplit(":", 1)
        idle = socket.create_connection((host, int(port)))
        idle.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        idle.sendall(b"GET /api/events HTTP/1.1\r\nHost: %s\r\n\r\n" % self.server.host.encode())
        try:
            self.assertEqual(self.server.request("/api/open", {"node": "SN1/A", "page": 1019}).status, 200)
            self.assertEqual(self.server.request("/api/play", {"on": True}).status, 200)
            generations = set()

            def advancing():
                for d in self.server.state()["displays"]["displays"]:
                    if d["name"] == "Free":
                        generations.add(d["generation"])
                return len(generations) >= 5
            support.wait_until(advancing, 60, "the Free display to advance")
            # The numbers the page draws, the host's live picture, and its
            # picture as a download under a name made of the display's.
            numbers = self.server.request("/api/display?name=Free")
            self.assertEqual(numbers.status, 200)
            self.assertEqual(numbers.headers["Content-Type"], "application/json")
            self.assertEqual(numbers.json()["content"]["kind"], "plot")
            picture = self.server.request("/api/display?name=Free&form=png")
            self.assertEqual(picture.status, 200)
            self.assertEqual(picture.headers["Content-Type"], "image/png")
            self.assertEqual(picture.body[:8], b"\x89PNG\r\n\x1a\n")
            download = self.server.request("/api/display?name=Free&form=download")
            self.assertEqual(download.body[:8], b"\x89PNG\r\n\x1a\n")
            self.assertRegex(download.headers["Content-Disposition"], r'^attachment; filename="Free-\d+\.png"$')
            self.assertEqual(self.server.request("/api/display?name=Free&form=gif").status, 400)
        finally:
            idle.close()
            self.server.request("/api/play", {"on": False})
            self.server.request("/api/open", {"node": "SN1", "page": 1022})


class MessageBoxTimeoutTest(unittest.TestCase):
    zvhost = None

    def test_an_unanswered_box_gets_its_first_button(self):
        files = support.make_station(ApiTest.zvhost, "1")
        server = support.Server(ApiTest.zvhost, files, ["--box-timeout", "1"])
        try:
            self.assertEqual(server.request("/api/open", {"node": "SN1", "page": 1022}).status, 200)
            self.assertEqual(server.request("/api/action", {"action": "type", "control": 1025, "text": "49"}).status,
                             200)
            started = time.monotonic()
            clicked = server.request("/api/action", {"action": "click", "control": 1013})
            self.assertEqual(clicked.status, 200, clicked.body)
            self.assertGreaterEqual(time.monotonic() - started, 0.9)
            boxes = [e for e in server.state()["log"] if e["event"] == "messagebox"]
            self.assertEqual([(b["text"], b["answer"]) for b in boxes], [("Invalid number of sensors entered!", "OK")])
            self.assertIsNone(server.state()["box"])
            self.assertFalse(os.path.exists(os.path.join(files, "SN1", "Settings.xml")))
        finally:
            self.assertEqual(server.stop(), 0)
            support.remove(files)


class LoadTest(unittest.TestCase):
    """Streams, slow clients and a message box that holds the host loop:
    the state and the box's answer still come at once, and a full command
    queue says so."""
    zvhost = None

    def setUp(self):
        self.files = support.make_station(ApiTest.zvhost, "1")
        self.server = support.Server(ApiTest.zvhost, self.files, ["--box-timeout", "600"])
        self.sockets = []

    def tearDown(self):
        for s in self.sockets:
            s.close()
        status = self.server.stop()
        support.remove(self.files)
        self.assertEqual(status, 0, self.server.stderr)

    def timed_state(self):
        started = time.monotonic()
        self.server.state()
        return time.monotonic() - started

    def test_streams_and_slow_clients_leave_the_state_answered(self):
        host = self.server.host.encode()
        for _ in range(8):
            s = self.server.connect()
            s.sendall(b"GET /api/events HTTP/1.1\r\nHost: " + host + b"\r\n\r\n")
            self.assertEqual(support.read_answer(s, until_close=False).status, 200)
            self.sockets.append(s)
        ninth = self.server.request("/api/events")
        self.assertEqual(ninth.status, 503, ninth.body)
        self.assertIn("event streams", ninth.json()["error"])
        slow = []
        for _ in range(10):
            s = self.server.connect()
            s.sendall(b"GET /api/state HTTP/1.1\r\nHost: " + host + b"\r\nX-Slow: ")
            slow.append(s)
        self.sockets += slow
        for _ in range(3):
            for s in slow:
                s.sendall(b"x")
            # Bounded by far, where it waited 30 s and more before.
            self.assertLess(self.timed_state(), 5)
            time.sleep(0.5)

    def test_a_message_box_is_answered_while_commands_wait(self):
        self.assertEqual(self.server.request("/api/open", {"node": "SN1", "page": 1022}).status, 200)
        self.assertEqual(self.server.request("/api/action", {"action": "type", "control": 1025, "text": "49"}).status,
                         200)
        clicked = []
        click = threading.Thread(target=lambda: clicked.append(
            self.server.request("/api/action", {"action": "click", "control": 1013})))
        click.start()
        box = support.wait_until(lambda: self.server.state()["box"], 60, "the message box")
        # The box holds the loop: 64 commands wait, the next is refused.
        body = b'{"on": false}'
        post = (b"POST /api/play HTTP/1.1\r\nHost: " + self.server.host.encode() +
                b"\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        waiting = []
        for _ in range(64):
            s = self.server.connect()
            s.sendall(post)
            waiting.append(s)
        self.sockets += waiting

        def queued():
            full = self.server.request("/api/play", {"on": False})
            return full if full.status == 503 else None
        full = support.wait_until(queued, 60, "the queue to fill")
        self.assertIn("queue full", full.json()["error"])
        self.assertLess(self.timed_state(), 5)
        answered = self.server.request("/api/messagebox", {"id": box["id"], "answer": "OK"})
        self.assertEqual(answered.status, 200, answered.body)
        click.join(60)
        self.assertEqual(clicked[0].status, 200, clicked[0].body)
        for s in waiting:
            self.assertEqual(support.read_answer(s, until_close=False).status, 200)


class TokenTest(unittest.TestCase):
    """Off loopback, every request needs the token the server prints."""
    zvhost = None

    def start(self, extra):
        self.files = support.make_station(ApiTest.zvhost, "1")
        self.addCleanup(support.remove, self.files)
        server = support.Server(ApiTest.zvhost, self.files, extra)
        self.addCleanup(server.stop)
        return server

    def test_off_loopback_every_request_needs_the_token(self):
        server = self.start(["--bind", "0.0.0.0"])
        line = server.next_line()
        self.assertIn("?token=", line)
        token = line.split("?token=", 1)[1].split(" ", 1)[0]
        self.assertGreaterEqual(len(token), 32)
        self.assertEqual(server.request("/api/state").status, 401)
        wrong = token[:-1] + ("1" if token[-1] == "0" else "0")
        for path in ("/", "/app.js", "/api/events", "/api/display?name=Free", "/nothing"):
            with self.subTest(path=path):
                refused = server.request(path)
                self.assertEqual(refused.status, 401, refused.body)
                self.assertEqual(refused.headers["WWW-Authenticate"], "Bearer")
                self.assertEqual(server.request(path, headers={"Authorization": "Bearer " + wrong}).status,
                                 401)
        self.assertEqual(server.request("/api/open", {"node": "SN1", "page": 1022}).status, 401)
        bearer = {"Authorization": "Bearer " + token}
        self.assertEqual(server.request("/api/state", headers=bearer).status, 200)
        self.assertEqual(server.request("/api/open", {"node": "SN1", "page": 1022}, headers=bearer).status, 200)
        # The printed address sets the cookie and leaves for the page's own.
        with server.connect() as s:
            s.sendall(b"GET /?token=" + token.encode() + b" HTTP/1.1\r\nHost: " + server.host.encode() +
                      b"\r\nConnection: close\r\n\r\n")
            moved = support.read_answer(s)
        self.assertEqual(moved.status, 303)
        self.assertEqual(moved.headers["Location"], "/")
        cookie = moved.headers["Set-Cookie"]
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)
        jar = {"Cookie": cookie.split(";", 1)[0]}
        self.assertEqual(server.request("/", headers=jar).status, 200)
        self.assertEqual(server.request("/api/state", headers=jar).status, 200)
        self.assertEqual(server.stop(), 0)
        self.assertIn(b"warning", server.stderr)

    def test_a_token_given_is_needed_on_loopback_too(self):
        server = self.start(["--token", "given-token-0123456789"])
        self.assertIn("--token", server.next_line())
        self.assertEqual(server.request("/api/state").status, 401)
        self.assertEqual(server.request("/api/state", headers={"Authorization": "Bearer given-token-0123456789"}).status,
                         200)

    def test_a_weak_token_is_refused(self):
        files = support.make_station(ApiTest.zvhost, "1")
        self.addCleanup(support.remove, files)
        ran = support.subprocess.run([ApiTest.zvhost, "serve", "--files", files, "--port", "0", "--token", "short"],
                                     stdout=support.subprocess.PIPE, stderr=support.subprocess.PIPE, timeout=60)
        self.assertEqual(ran.returncode, 2, ran.stderr)
        self.assertIn(b"token", ran.stderr)
