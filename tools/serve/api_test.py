#!/usr/bin/env python3
"""The JSON API of qxindex serve on the sample encyclopedia.

Usage: api_test.py BASE_URL QXINDEX ROOT

BASE_URL is a running `qxindex serve` (tools/serve/test.sh starts one while
its catalogue loads), QXINDEX the same build's command, ROOT the
installation's registry key. Checks, in order:
  - /api/status while the catalogue loads: states and progress as
    docs/serve.md gives them, ending "ready";
  - every answer of /api/search equals, byte for byte, what
    `qxindex search --json` prints for the same request, for each kind the
    server offers; /api/keywords and /api/article what `qxindex keywords
    --json` and `qxindex article --json` print;
  - hostile parameters and requests get their 4xx answer with its code;
  - 50 requests at once (one connection each) all get the right answer;
  - the server still answers after all that.
Exits 1 on the first failure, with what was expected and what came.
"""
import http.client
import json
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

BASE, QXINDEX, ROOT = sys.argv[1:4]
HOST, PORT = urllib.parse.urlsplit(BASE).hostname, urllib.parse.urlsplit(BASE).port
TIMEOUT = 60


def fail(message):
    print("api_test: FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def get(path, method="GET", headers=None, body=None):
    """(status, body bytes) of one request on a connection of its own."""
    conn = http.client.HTTPConnection(HOST, PORT, timeout=TIMEOUT)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        response = conn.getresponse()
        return response.status, response.read()
    finally:
        conn.close()


def query(params):
    return urllib.parse.urlencode(params, quote_via=urllib.parse.quote)


def wait_until_ready():
    """Polls /api/status from the start; every answer must be well formed."""
    seen, last = [], -2
    deadline = time.time() + 600
    while time.time() < deadline:
        status, body = get("/api/status")
        if status != 200:
            fail("/api/status answered %d: %r" % (status, body))
        answer = json.loads(body)
        state, progress = answer["state"], answer["progress"]
        if state not in ("loading", "ready", "failed") or not -1 <= progress <= 100 or \
                (state == "loading") != (answer.get("phase") in ("load", "probe")):
            fail("/api/status: %r" % answer)
        if state == "failed":
            fail("the catalogue did not load: %s" % answer.get("message"))
        if progress >= 0 and progress < last:
            fail("the merge's progress went back from %d to %d" % (last, progress))
        last = max(last, progress)
        state = answer.get("phase", state)
        if not seen or seen[-1] != (state, progress):
            seen.append((state, progress))
        if answer["state"] == "ready":
            print("api_test: status while loading: %s" % " ".join("%s/%d" % s for s in seen))
            return
        # Searches answer 503 until the catalogue is ready.
        status, body = get("/api/search?q=cheval")
        if status not in (200, 503):
            fail("/api/search while loading answered %d" % status)
        time.sleep(0.05)
    fail("the catalogue was not ready after 10 minutes")


def cli(args):
    args = [QXINDEX] + args + ["--root", ROOT]
    done = subprocess.run(args, capture_output=True, timeout=TIMEOUT)
    if done.returncode != 0:
        fail("%s: exit %d: %s" % (" ".join(args), done.returncode, done.stderr.decode()))
    return done.stdout


class Search:
    """One request of /api/search and the same one of qxindex search --json."""

    def __init__(self, q, kind="motcle", world=0, offset=0, limit=20, index=None):
        self.params = {"q": q, "kind": kind}
        if index:
            self.params["index"] = index
        self.params.update({"world": world, "offset": offset, "limit": limit})
        self.args = ["search", q, "--json", "--kind", kind, "--world", str(world), "--offset",
                     str(offset), "--limit", str(limit)] + (["--index", index] if index else [])
        self.path = "/api/search?" + query(self.params)


class Keywords:
    def __init__(self, beginning, n):
        self.path = "/api/keywords?" + query({"q": beginning, "n": n})
        self.args = ["keywords", beginning, "--page", str(n), "--json"]


class Article:
    def __init__(self, base_name, base_index, idl):
        self.path = "/api/article?" + query({"base": base_index, "idl": idl})
        self.args = ["article", base_name, str(idl), "--json"]


# Requests checked against the command line.
SEARCHES = [
    Search("cheval"),
    Search("chevaux"),
    Search("côte", limit=8),
    Search("cote", limit=8),
    Search("école", limit=5),
    Search("pomme de terre"),
    Search("1990", limit=12),
    Search("France et région", limit=8),
    Search("Belgique ou Suisse", offset=20),
    Search("cheval sauf hongre"),
    Search("fichier près de compresser", limit=8),
    Search("langue", world=4, limit=5),
    Search("langue", offset=480, limit=50),
    Search("l'île", limit=10),
    Search("xylophonique"),
]
# One request for each other kind the server may offer.
OTHER_KINDS = {
    "integrale": [Search("cheval", "integrale"), Search("*tion", "integrale", limit=50)],
    "thematique": [Search("cheval", "thematique")],
    "atlas": [Search("France", "atlas")],
    "noms": [Search("chev", "noms"), Search("*ette", "noms")],
    "motifs": [Search("c*e*al", "motifs")],
    "mots": [Search("chev*", "mots"), Search("*ette", "mots"), Search("ch*al", "mots")],
    "index": [Search("cheval*", "index", index="ARTICLES"),
              Search("§pomme ET *terre", "index", index="ARTICLES"),
              Search("Fran*", "index", index="ARTICLES", offset=10, limit=5),
              Search("1990", "index", index="VALEUR", limit=30)],
}
KEYWORDS = [Keywords("élan", 3), Keywords("ecol", 3), Keywords("zo", 2), Keywords("chev", 7),
            Keywords("CHEVAL", 7), Keywords("zzzzzz", 4)]
ARTICLES = [Article("DICO", 2, 2038), Article("MANUEL", 0, 1), Article("ATLAS", 1, 75)]


def check_equal_to_cli(requests):
    for r in requests:
        status, body = get(r.path)
        expected = cli(r.args)
        if status != 200 or body != expected:
            fail("%s answered %d:\n%s\nqxindex %s printed:\n%s" %
                 (r.path, status, body.decode(errors="replace"), " ".join(r.args),
                  expected.decode()))
    print("api_test: %d answers equal to what qxindex prints with --json" % len(requests))


def check_hostile(offered, keywords):
    index_cases = [
        ("/api/search?q=a&kind=index", 400, "missing_parameter"),
        ("/api/search?q=a&kind=index&index=NULLE", 400, "unknown_index"),
        ("/api/search?q=a&kind=index&index=%FF", 400, "bad_utf8"),
        ("/api/search?q=a&index=ARTICLES", 400, "unused_parameter"),
    ] if "index" in offered else []
    keyword_cases = [
        ("/api/keywords?q=a&n=0", 400, "bad_number"),
        ("/api/keywords?q=a&n=51", 400, "bad_number"),
        ("/api/keywords?q=%FF", 400, "bad_utf8"),
        ("/api/keywords", 400, "missing_parameter"),
        ("/api/keywords?" + query({"q": "a" * 101}), 400, "too_long"),
        ("/api/keywords?q=a&page=2", 400, "unknown_parameter"),
    ] if keywords else [("/api/keywords?q=a", 501, "not_built")]
    not_offered = [k for k in OTHER_KINDS if k not in offered]
    long_ok = "é" * 200  # 200 characters, 400 bytes: accepted
    cases = [
        ("/api/search", 400, "missing_parameter"),
        ("/api/search?q=", 400, "empty_request"),
        ("/api/search?q=%20%20+", 400, "empty_request"),
        ("/api/search?q=a%09b", 400, "control_character"),
        ("/api/search?q=%FF", 400, "bad_utf8"),
        ("/api/search?q=caf%C3", 400, "bad_utf8"),
        ("/api/search?q=%C0%AF", 400, "bad_utf8"),
        ("/api/search?q=%ED%A0%80", 400, "bad_utf8"),
        ("/api/search?q=%F4%90%80%80", 400, "bad_utf8"),
        ("/api/search?q=%E2%98%83", 400, "not_windows_1252"),
        ("/api/search?q=%F0%9F%90%B4", 400, "not_windows_1252"),
        ("/api/search?q=a%00b", 400, "control_character"),
        ("/api/search?q=a%07", 400, "control_character"),
        ("/api/search?q=%7F", 400, "control_character"),
        ("/api/search?q=%C2%85", 400, "control_character"),
        ("/api/search?" + query({"q": "é" * 201}), 400, "too_long"),
        ("/api/search?q=a&q=b", 400, "repeated_parameter"),
        ("/api/search?q=a&limt=3", 400, "unknown_parameter"),
        ("/api/search?q=a&%FF=1", 400, "unknown_parameter"),
        ("/api/search?q=a&kind=inconnu", 400, "unknown_kind"),
        ("/api/search?q=a&kind=", 400, "unknown_kind"),
        ("/api/search?q=a&world=256", 400, "bad_number"),
        ("/api/search?q=a&world=-1", 400, "bad_number"),
        ("/api/search?q=a&world=4x", 400, "bad_number"),
        ("/api/search?q=a&world=%204", 400, "bad_number"),
        ("/api/search?q=a&limit=0", 400, "bad_number"),
        ("/api/search?q=a&limit=201", 400, "bad_number"),
        ("/api/search?q=a&offset=1000001", 400, "bad_number"),
        ("/api/search?q=a&offset=99999999999999999999", 400, "bad_number"),
        ("/api/search?q=" + "a" * 9000, 414, "uri_too_long"),
        ("/api/article", 400, "missing_parameter"),
        ("/api/article?base=0", 400, "missing_parameter"),
        ("/api/article?base=99&idl=1", 400, "bad_number"),
        ("/api/article?base=0&idl=16777216", 400, "bad_number"),
        ("/api/article?base=0&idl=16777215", 404, "no_article"),
        ("/api/article?base=0&idl=1&x=2", 400, "unknown_parameter"),
        ("/nulle/part", 404, "not_found"),
        ("/api/", 404, "not_found"),
    ]
    cases += [("/api/search?q=a&kind=" + k, 501, "not_built") for k in not_offered]
    cases += index_cases + keyword_cases
    for path, status, code in cases:
        got, body = get(path)
        try:
            answer = json.loads(body)
        except ValueError:
            fail("%s: not JSON: %r" % (path[:80], body[:200]))
        if got != status or answer.get("error") != code or not answer.get("message"):
            fail("%s: wanted %d %s, got %d %r" % (path[:80], status, code, got, answer))
    got, body = get("/api/search?" + query({"q": long_ok}))
    if got != 200:
        fail("200 accented characters: %d %r" % (got, body[:200]))
    for method in ("POST", "PUT", "DELETE"):
        got, body = get("/api/search?q=cheval", method=method, body=b"x" * 100000)
        if got != 405 or json.loads(body)["error"] != "method_not_allowed":
            fail("%s: %d %r" % (method, got, body))
    got, body = get("/api/search?q=cheval", headers={"X-Long": "a" * 10000})
    if got < 400 or got >= 500:
        fail("a 10,000-byte header: %d" % got)
    # Garbage instead of a request line, then a request that never ends:
    # the server answers the first and closes the second after its timeout.
    with socket.create_connection((HOST, PORT), timeout=TIMEOUT) as s:
        s.sendall(b"\x00\xffNOT HTTP AT ALL\r\n\r\n")
        reply = s.recv(4096)
        if not reply.startswith(b"HTTP/1.1 400"):
            fail("garbage request line: %r" % reply[:100])
    with socket.create_connection((HOST, PORT), timeout=TIMEOUT) as s:
        s.sendall(b"GET /api/search?q=che")
        start = time.time()
        reply = s.recv(4096)
        if time.time() - start > 30:
            fail("an unfinished request held its connection for %.0f s" % (time.time() - start))
    print("api_test: %d hostile requests refused as documented" % (len(cases) + 6))


def check_concurrent(requests):
    expected = [cli(r.args) for r in requests]
    n = 50
    answers = [None] * n
    barrier = threading.Barrier(n)

    def client(i):
        barrier.wait(timeout=TIMEOUT)
        try:
            answers[i] = get(requests[i % len(requests)].path)
        except Exception as e:  # noqa: BLE001 - reported below
            answers[i] = (0, repr(e).encode())

    threads = [threading.Thread(target=client, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(TIMEOUT)
    for i, answer in enumerate(answers):
        if answer is None or answer[0] != 200 or answer[1] != expected[i % len(requests)]:
            fail("concurrent request %d (%s): %r" % (i, requests[i % len(requests)].path,
                                                     answer and answer[1][:300]))
    print("api_test: %d concurrent requests, every answer equal to what qxindex prints" % n)


def main():
    wait_until_ready()
    status, body = get("/api/kinds")
    if status != 200:
        fail("/api/kinds: %d" % status)
    kinds = json.loads(body)
    offered = [k["name"] for k in kinds["kinds"]]
    if "motcle" not in offered:
        fail("the keyword search is not offered: %r" % offered)
    print("api_test: kinds offered: %s; keyword list %s; article text %s" %
          (", ".join(offered), kinds["keywords"], kinds["article_text"]))
    requests = list(SEARCHES)
    for kind, searches in OTHER_KINDS.items():
        if kind in offered:
            requests += searches
    if kinds["keywords"]:
        requests += KEYWORDS
    requests += ARTICLES
    check_equal_to_cli(requests)
    check_hostile(offered, kinds["keywords"])
    check_concurrent(requests)
    check_equal_to_cli(requests[:3])


if __name__ == "__main__":
    main()
