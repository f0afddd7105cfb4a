#!/usr/bin/env python3
"""Load and faults through the real proxy: Squid with the adapter and the
module on loopback, in front of the example site (with its hostile paths),
under a pool of concurrent clients.

    soak.py --build BUILD [--requests N] [--clients C]

The run has two halves of N requests each, every one with a query of its
own (soak=<number>) that its answer must name: pages through the proxy
(their echoed request headers), refused pages (the refused URL), posted
forms (the digest of what was posted), refused posts, gzip-encoded pages
(their request target, once decoded), and ZIP and tar.gz downloads (the
origin's bytes, and a download report naming the request's URL). Beside
the first half, ab sends N more passing pages on connections of their
own; every one must come back whole with a 2xx status. In the
second half, faults run beside the load: clients that abort in the middle
of a body they send or receive, an origin that resets or stalls, a policy
change applied by a reload, and `squid -k reconfigure`.

Afterwards: no request of the load was lost or got another's answer,
Squid exited cleanly, the adapter's account of host blocks, handles and
component outputs is balanced, the module's working folder is empty, and
the resident memory of Squid (which holds the adapter and the module)
grew by no more than the bound below across the second half. Everything
started here is stopped by its pid; the run's folder is BUILD/soak/.
"""

import argparse
import collections
import concurrent.futures
import gzip
import hashlib
import html
import http.client
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import proxy_lab  # noqa: E402

# Growth of Squid's resident memory allowed across the second half: the
# larger of these, measured between the medians of its first and its last
# tenth of samples.
MEMORY_GROWTH_FRACTION = 0.05
MEMORY_GROWTH_BYTES = 4 << 20

# The request kinds of the load and how often each comes.
MIX = [("page", 30), ("refused", 15), ("post", 15), ("refused-post", 5), ("gzip", 15), ("zip", 10), ("tar.gz", 10)]
CARD = b"4111+1111+1111+1111"
# Where each kind goes: host and path; the query names the request.
TARGETS = {"page": ("www.xrsm.test", "/headers"), "refused": ("malware.test", "/start"),
           "post": ("www.xrsm.test", "/form"), "refused-post": ("www.xrsm.test", "/form"),
           "gzip": ("www.xrsm.test", "/gzip"), "zip": ("files.xrsm.test", "/files/setup.zip"),
           "tar.gz": ("files.xrsm.test", "/files/setup.tar.gz")}


class NoAnswer(Exception):
    """The connection ended before the first byte of an answer."""


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body


class Client:
    """One client's connection to the proxy, kept open between requests.
    A request that meets a connection the proxy closed while it was idle
    (no byte of an answer came) is sent again on a new one, as a browser
    does; a connection the proxy refuses or resets before accepting it
    (while it reconfigures) is tried again for a while."""

    def __init__(self, port, timeout):
        self.port = port
        self.timeout = timeout
        self.connection = None
        self.resent = 0
        self.reconnected = 0
        self.last_fresh = True

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None

    def _connect(self):
        deadline = time.monotonic() + 30
        while True:
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
            try:
                connection.connect()
                return connection
            except (ConnectionRefusedError, ConnectionResetError):
                # A reconfigure closes the listening socket: a connect that
                # meets it is refused, or reset while waiting to be accepted.
                connection.close()
                if time.monotonic() > deadline:
                    raise
                self.reconnected += 1
                time.sleep(0.05)

    def request(self, method, url, body=None, headers=None):
        for attempt in range(2):
            fresh = self.connection is None
            self.last_fresh = fresh
            if fresh:
                self.connection = self._connect()
            try:
                self.connection.request(method, url, body=body, headers=headers or {})
                response = self.connection.getresponse()
            except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError) as error:
                # Nothing of an answer came: an idle connection the proxy
                # closed is tried once more; a new one is the caller's.
                self.close()
                if fresh or attempt == 1:
                    raise NoAnswer("%s: %s" % (type(error).__name__, error)) from error
                self.resent += 1
                continue
            data = response.read()
            if response.getheader("Connection", "").lower() == "close" or response.will_close:
                self.close()
            return Answer(response.status, response.headers, data)
        raise RuntimeError("unreachable")


class Soak:
    def __init__(self, options):
        self.options = options
        self.build = os.path.abspath(options.build)
        self.run_dir = os.path.join(self.build, "soak")
        shutil.rmtree(self.run_dir, ignore_errors=True)
        self.policy_dir = os.path.join(self.run_dir, "policy")
        shutil.copytree(os.path.join(ROOT, "examples", "policy"), self.policy_dir)
        # Squid logs whole URLs, so that a request can be looked up by its query.
        self.lab = proxy_lab.Lab(self.build, self.run_dir, self.policy_dir, hostile=True,
                                 extra_conf="strip_query_terms off")
        self.lock = threading.Lock()
        self.failures = []  # (number, kind, url, what)
        self.unanswered = []  # (number, kind, url, what, seconds): reset before any answer, then sent again
        self.done = collections.Counter()
        self.completed = 0
        self.downloads = {}  # URL: the request's number
        self.faults = collections.Counter()
        self.samples = []  # (seconds, requests completed, resident bytes)
        self.resent = 0
        self.reconnected = 0
        self.stop_sampling = threading.Event()
        self.expected = {}
        self.begun = time.monotonic()
        self.events = []  # (what, seconds into the run)

    # --- the requests of the load --------------------------------------------------
    def url(self, host, path):
        return self.lab.url(host, path)

    def url_of(self, number, kind, attempt=0):
        host, path = TARGETS[kind]
        return self.url(host, path + "?soak=%d" % number + ("&again=%d" % attempt if attempt else ""))

    def check(self, number, kind, client, attempt=0):
        """Sends one request of the load and tells whether its answer is
        complete and names this request."""
        url = self.url_of(number, kind, attempt)
        if kind == "page":
            answer = client.request("GET", url, headers={"X-Soak": str(number)})
            lines = answer.body.decode("utf-8", "replace").splitlines()
            return answer.status == 200 and "X-Soak: %d" % number in lines, url
        if kind == "refused":
            answer = client.request("GET", url)
            text = answer.body.decode("utf-8", "replace")
            return answer.status == 200 and "Website blocked" in text and html.escape(url) in text, url
        if kind in ("post", "refused-post"):
            posted = b"message=soak-%d&card=%s" % (number, CARD if kind == "refused-post" else b"1234")
            answer = client.request("POST", url, body=posted,
                                    headers={"Content-Type": "application/x-www-form-urlencoded"})
            text = answer.body.decode("utf-8", "replace")
            if kind == "refused-post":
                return answer.status == 200 and "Information not sent" in text and "bytes arrived" not in text, url
            said = "%d bytes arrived, SHA-1 %s" % (len(posted), hashlib.sha1(posted).hexdigest())
            return answer.status == 200 and said in text, url
        if kind == "gzip":
            answer = client.request("GET", url, headers={"Accept-Encoding": "gzip"})
            if answer.status != 200 or answer.headers.get("Content-Encoding") != "gzip":
                return False, url
            target = url[url.index("/gzip"):]
            return html.escape(target).encode() in gzip.decompress(answer.body), url
        answer = client.request("GET", url)
        with self.lock:
            self.downloads[url] = number
        return answer.status == 200 and answer.body == self.expected[TARGETS[kind][1]], url

    def worker(self, jobs):
        client = Client(self.lab.proxy_port, self.options.timeout)
        try:
            while True:
                try:
                    number, kind = jobs.pop()
                except IndexError:
                    return
                try:
                    try:
                        ok, url = self.check(number, kind, client)
                    except NoAnswer as error:
                        # Reset before any answer on a new connection: the
                        # proxy may never have read it (a reconfigure closes
                        # the listening socket and resets what waits in its
                        # queue). Its URL must then be missing from Squid's
                        # log; a user would send it again, and so does this.
                        with self.lock:
                            self.unanswered.append((number, kind, self.url_of(number, kind), str(error),
                                                    time.monotonic() - self.begun))
                        ok, url = self.check(number, kind, client, attempt=1)
                    what = "a wrong or incomplete answer"
                except Exception as error:  # the request got no answer at all
                    fresh = client.connection is None or client.last_fresh
                    client.close()
                    ok, url, what = False, "", "%s: %s (%s connection, %.2f s into the run; %s)" % (
                        type(error).__name__, error, "a new" if fresh else "a reused", time.monotonic() - self.begun,
                        ", ".join("%s at %.2f s" % item for item in self.events) or "no reload yet")
                with self.lock:
                    self.completed += 1
                    self.done[kind] += 1
                    if not ok:
                        self.failures.append((number, kind, url, what))
        finally:
            client.close()
            with self.lock:
                self.resent += client.resent
                self.reconnected += client.reconnected

    def load(self, first, count):
        """count requests from number first, in a random order of the mix."""
        kinds = [kind for kind, weight in MIX for _ in range(weight)]
        rng = random.Random(first)
        jobs = [(first + index, rng.choice(kinds)) for index in range(count)]
        jobs.reverse()
        threads = [threading.Thread(target=self.worker, args=(jobs,)) for _ in range(self.options.clients)]
        for thread in threads:
            thread.start()
        return threads

    def start_bulk_load(self, count):
        """ab beside the first half: as many more passing pages, sent as
        fast as its clients can, each on a new connection."""
        url = self.url("www.xrsm.test", "/headers?soak=ab")
        command = ["ab", "-q", "-l", "-n", str(count), "-c", str(max(1, self.options.clients // 2)),
                   "-s", str(int(self.options.timeout)), "-X", "127.0.0.1:%d" % self.lab.proxy_port, url]
        return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)

    def check_bulk_load(self, bulk, count):
        try:
            output, _ = bulk.communicate(timeout=max(60, self.options.timeout * 10))
        except subprocess.TimeoutExpired:
            bulk.kill()
            bulk.communicate()
            return ["ab did not finish its %d requests" % count]

        def figure(label):
            match = re.search(r"^%s:\s+(\d+)" % label, output, re.MULTILINE)
            return int(match.group(1)) if match else None

        complete, failed, non_2xx = figure("Complete requests"), figure("Failed requests"), figure("Non-2xx responses")
        self.bulk = (complete, failed, non_2xx or 0)
        if bulk.returncode != 0 or complete != count or failed != 0 or non_2xx:
            return ["ab beside the first half: %s of %d complete, %s failed, %s not 2xx (exit %d):\n%s" %
                    (complete, count, failed, non_2xx or 0, bulk.returncode, output[-1500:])]
        return []

    # --- faults --------------------------------------------------------------------
    def abort_sending(self):
        """A client that promises a large body, sends part of it and goes."""
        with socket.create_connection(("127.0.0.1", self.lab.proxy_port), timeout=10) as sock:
            url = self.url("www.xrsm.test", "/form?fault=%d" % self.faults["aborted-post"])
            sock.sendall(("POST %s HTTP/1.1\r\nHost: www.xrsm.test\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Length: 200000\r\n\r\n" % url).encode() + b"x" * 20000)

    def abort_receiving(self):
        """A client that takes the start of a large download and goes."""
        with socket.create_connection(("127.0.0.1", self.lab.proxy_port), timeout=10) as sock:
            url = self.url("files.xrsm.test", "/files/big.bin?fault=%d" % self.faults["aborted-download"])
            sock.sendall(("GET %s HTTP/1.1\r\nHost: files.xrsm.test\r\n\r\n" % url).encode())
            received = 0
            while received < 64 * 1024:
                data = sock.recv(65536)
                if not data:
                    break
                received += len(data)
            # A reset rather than an orderly end.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")

    def hostile_origin(self, path):
        """An origin that resets or stalls: whatever the client gets, the
        proxy goes on."""
        client = Client(self.lab.proxy_port, 30)
        try:
            client.request("GET", self.url("files.xrsm.test", "%s?fault=%d" % (path, sum(self.faults.values()))))
        except Exception:
            pass
        finally:
            client.close()

    # Each fault runs in this many loops of its own beside the load.
    FAULT_LOOPS = {"aborted-post": 2, "aborted-download": 2, "origin-reset": 1, "origin-stall": 2}

    def fault_loop(self, kind, stop):
        action = {"aborted-post": self.abort_sending, "aborted-download": self.abort_receiving,
                  "origin-reset": lambda: self.hostile_origin("/hostile/reset"),
                  "origin-stall": lambda: self.hostile_origin("/hostile/stall")}[kind]
        while not stop.is_set():
            with self.lock:
                self.faults[kind] += 1
            try:
                action()
            except OSError:
                pass  # a refused connect while Squid reconfigures
            stop.wait(0.02)

    def faults_beside(self, threads):
        """Runs the client and origin faults until the load's threads are
        done, and the reload and the reconfigure once each when a third and
        two thirds of the half are done."""
        stop = threading.Event()
        loops = [threading.Thread(target=self.fault_loop, args=(kind, stop))
                 for kind, count in self.FAULT_LOOPS.items() for _ in range(count)]
        for loop in loops:
            loop.start()
        start = self.completed
        half = self.options.requests
        reloaded = reconfigured = False
        while any(thread.is_alive() for thread in threads):
            progress = self.completed - start
            if not reloaded and progress >= half // 3:
                reloaded = True
                self.reload_policy()
            if not reconfigured and progress >= 2 * half // 3:
                reconfigured = True
                self.squid_reconfigure()
            time.sleep(0.02)
        stop.set()
        for loop in loops:
            loop.join()

    def reload_policy(self):
        """A policy change (one more refused domain) that Squid's reload
        hands to the adapter, which reloads the host services."""
        with open(os.path.join(self.policy_dir, "lists", "malware", "domains"), "a") as domains:
            domains.write("soak-reload.test\n")
        self.events.append(("policy reload", time.monotonic() - self.begun))
        self.lab.reconfigure()
        self.faults["policy-reload"] += 1

    def squid_reconfigure(self):
        self.events.append(("squid -k reconfigure", time.monotonic() - self.begun))
        subprocess.run(self.lab.squid_command("-k", "reconfigure"), check=True,
                       capture_output=True, timeout=30)
        self.faults["squid-reconfigure"] += 1

    # --- memory ----------------------------------------------------------------------
    def sample_memory(self):
        started = time.monotonic()
        while not self.stop_sampling.wait(0.2):
            try:
                with open("/proc/%d/status" % self.lab.squid.pid) as status:
                    for line in status:
                        if line.startswith("VmRSS:"):
                            rss = int(line.split()[1]) * 1024
                            self.samples.append((time.monotonic() - started, self.completed, rss))
            except (OSError, AttributeError):
                pass

    # --- the run -------------------------------------------------------------------
    def fetch_expected(self):
        for path in ("/files/setup.zip", "/files/setup.tar.gz"):
            request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.lab.origin_port, path),
                                             headers={"Host": "files.xrsm.test"})
            with urllib.request.urlopen(request, timeout=30) as response:
                self.expected[path] = response.read()

    def run(self):
        started = time.monotonic()
        self.lab.start()
        problems = []
        try:
            self.fetch_expected()
            sampler = threading.Thread(target=self.sample_memory)
            sampler.start()
            half = self.options.requests
            begun = time.monotonic()
            bulk = self.start_bulk_load(half)
            for thread in self.load(0, half):
                thread.join()
            problems += self.check_bulk_load(bulk, half)
            self.halves = [time.monotonic() - begun]
            first_half_done = len(self.samples)
            begun = time.monotonic()
            threads = self.load(half, half)
            self.faults_beside(threads)
            for thread in threads:
                thread.join()
            self.halves.append(time.monotonic() - begun)
            self.stop_sampling.set()
            sampler.join()
            problems += self.check_reports()
            problems += self.check_still_answering()
        finally:
            self.stop_sampling.set()
            code = self.lab.stop()
        problems += self.check_after_stop(code)
        problems += self.check_memory(first_half_done)
        self.report(time.monotonic() - started, problems)
        return 0 if not problems else 1

    def check_reports(self):
        """Every download was reported under its own URL, with the digest of
        that URL's file: the archive's, or the executable's inside it."""
        import origin  # noqa: E402  (examples/site, for the executable's bytes)
        inner = hashlib.sha1(origin.SETUP_EXE).hexdigest()
        digests = {path: {hashlib.sha1(data).hexdigest(), inner} for path, data in self.expected.items()}
        reported = set()
        wrong = []

        def look():
            reported.clear()
            wrong.clear()
            for line in self.lab.log_lines("downloads.jsonl"):
                url = line.get("url")
                if url not in self.downloads:
                    continue
                path = url.split("//", 1)[1].split("/", 1)[1].split("?")[0]
                if line.get("sha1") in digests["/" + path]:
                    reported.add(url)
                else:
                    wrong.append(url)
            return len(reported) == len(self.downloads) or wrong

        try:
            proxy_lab.wait_until(look, 60, "the download reports", interval=0.5)
        except RuntimeError:
            pass
        self.reports = len(reported)
        problems = []
        if wrong:
            problems.append("%d download reports name another file's digest (first: %s)" % (len(wrong), wrong[0]))
        missing = sorted(set(self.downloads) - reported)
        if missing:
            problems.append("%d of %d downloads were not reported under their URL (first: %s)" %
                            (len(missing), len(self.downloads), missing[0]))
        return problems

    def check_still_answering(self):
        """After the faults the proxy answers, and the policy change the
        reload brought is in force."""
        problems = []
        client = Client(self.lab.proxy_port, self.options.timeout)
        try:
            ok, _ = self.check(2 * self.options.requests, "page", client)
            if not ok:
                problems.append("the proxy no longer answers after the faults")
            answer = client.request("GET", "http://soak-reload.test/")
            if b"Website blocked" not in answer.body:
                problems.append("the domain the reload added is not refused (%d)" % answer.status)
        except Exception as error:
            problems.append("the proxy no longer answers after the faults: %s" % error)
        finally:
            client.close()
        return problems

    def check_after_stop(self, code):
        problems = []
        if code != 0:
            problems.append("Squid exited with %s; cache.log ends:\n%s" % (code, self.lab.cache_log()[-2000:]))
        stops = [line for line in self.lab.log_lines("adapter.jsonl") if line.get("event") == "stop"]
        if not stops:
            problems.append("the adapter wrote no account at its stop")
        else:
            self.account = stops[-1]
            for field in ("liveBlocks", "badFrees", "openHandles", "outstandingOutputs"):
                if self.account.get(field) != 0:
                    problems.append("%s is %s at the stop" % (field, self.account.get(field)))
        # The working folders: the module's (HFE in the data folder), the
        # adapter's body copies and the host services' scratch folder.
        self.left = []
        for folder in ("data/HFE", "bodies", "tmp"):
            for base, dirs, files in os.walk(os.path.join(self.lab.runtime_dir, folder)):
                relative = os.path.relpath(base, self.lab.runtime_dir)
                self.left += [os.path.join(relative, name) for name in files + dirs]
        if self.left:
            problems.append("files left in the working folders: %s" % ", ".join(sorted(self.left)[:10]))
        logged = set()
        with open(os.path.join(self.lab.squid_dir, "access.log"), errors="replace") as log:
            for line in log:
                fields = line.split()
                if len(fields) > 6:
                    logged.add(fields[6])
        for number, kind, url, what, seconds in self.unanswered:
            if url in logged:
                self.failures.append((number, kind, url, "read by Squid, then reset before any answer: " + what))
        if self.failures:
            number, kind, url, what = self.failures[0]
            problems.append("%d requests lost or answered wrongly; the first: #%d %s %s: %s" %
                            (len(self.failures), number, kind, url, what))
        return problems

    def check_memory(self, first_half_done):
        second = self.samples[first_half_done:]
        self.memory = None
        if len(second) < 10:
            return ["too few memory samples in the second half (%d)" % len(second)]
        tenth = max(1, len(second) // 10)
        start = sorted(rss for _, _, rss in second[:tenth])[tenth // 2]
        end = sorted(rss for _, _, rss in second[-tenth:])[tenth // 2]
        bound = max(MEMORY_GROWTH_FRACTION * start, MEMORY_GROWTH_BYTES)
        self.memory = (start, end, bound, max(rss for _, _, rss in self.samples))
        if end - start > bound:
            return ["Squid's resident memory grew from %.1f to %.1f MiB across the second half (bound %.1f MiB)" %
                    (start / 2 ** 20, end / 2 ** 20, bound / 2 ** 20)]
        return []

    def module_errors(self):
        return sum(1 for line in self.lab.log_lines("errors.jsonl") if line.get("record") == "module-error")

    def report(self, seconds, problems):
        total = 2 * self.options.requests
        print("soak: %d requests by %d clients in %.0f s, %d lost or wrong" %
              (total, self.options.clients, seconds, len(self.failures)))
        halves = getattr(self, "halves", [])
        if halves:
            print("soak: " + ", ".join("half %d: %d requests in %.1f s (%.0f/s)" %
                                       (index + 1, self.options.requests, seconds_, self.options.requests / seconds_)
                                       for index, seconds_ in enumerate(halves)))
        bulk = getattr(self, "bulk", None)
        if bulk:
            print("soak: ab beside the first half: %s requests complete, %s failed, %s not 2xx" % bulk)
        print("soak: mix " + ", ".join("%s %d" % (kind, self.done[kind]) for kind, _ in MIX))
        print("soak: faults " + ", ".join("%s %d" % item for item in sorted(self.faults.items())))
        print("soak: %d of %d downloads reported under their own URL; %d module errors logged" %
              (getattr(self, "reports", 0), len(self.downloads), self.module_errors()))
        print("soak: %d requests reset on a new connection before Squid read them (%s), each sent again" %
              (len(self.unanswered), ", ".join("%.2f s" % item[4] for item in self.unanswered[:5]) or "none"))
        print("soak: %d requests sent again on a connection the proxy had closed, %d connections tried again" %
              (self.resent, self.reconnected))
        if self.memory:
            start, end, bound, peak = self.memory
            print("soak: Squid's resident memory across the second half %.1f -> %.1f MiB (%+.1f MiB, bound %.1f MiB), "
                  "peak %.1f MiB" % (start / 2 ** 20, end / 2 ** 20, (end - start) / 2 ** 20, bound / 2 ** 20,
                                      peak / 2 ** 20))
        account = getattr(self, "account", None)
        if account:
            print("soak: adapter account at the stop: " +
                  ", ".join("%s %s" % (k, account.get(k)) for k in ("liveBlocks", "badFrees", "openHandles",
                                                                    "outstandingOutputs")))
        print("soak: working folders %s after the stop" % ("empty" if not getattr(self, "left", None) else "NOT empty"))
        for problem in problems:
            print("soak: FAILED: " + problem, file=sys.stderr)
        if not problems:
            print("soak: passed")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--requests", type=int, default=20000, help="requests in each half")
    parser.add_argument("--clients", type=int, default=16)
    parser.add_argument("--timeout", type=float, default=60, help="seconds a request may take")
    options = parser.parse_args()
    sys.path.insert(0, os.path.join(ROOT, "examples", "site"))
    return Soak(options).run()


if __name__ == "__main__":
    sys.exit(main())
