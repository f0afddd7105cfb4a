#!/usr/bin/env python3
"""End-to-end tests: Squid with the xrsm adapter against the example origin
site on loopback, driven by curl and headless Chromium. Each test starts its
own Squid and origin (free ports, its own folder under build/e2e/), waits for
them to listen, and stops both by pid, also when it fails; after Squid has
stopped, the adapter's account must show every host block, handle and
component output given back.

    squid_e2e_test.py --build BUILD [--list] [TestCase.test_name ...]

A test whose module part has not landed is skipped with the part's name;
run alone, such a test exits with 77 (CTest's skip code).
"""

import hashlib
import html
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import io

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.join(ROOT, "examples", "site"))
import origin  # noqa: E402
import proxy_lab  # noqa: E402

BUILD = os.environ.get("XRSM_BUILD_DIR", os.path.join(ROOT, "build"))
# The module parts in the tree this build came from (set by CMake).
LANDED = set(filter(None, os.environ.get("XRSM_E2E_LANDED", "").split(",")))
PARTS = {
    "flows": "the request and response flows",
    "pipeline": "the download pipeline",
    "posted": "the posted-content check",
    "headers": "the header-rewriting check",
    "content": "the content check exchange and its page",
}


def needs(*parts):
    missing = [part for part in parts if part not in LANDED]
    if missing:
        return unittest.skip("waits for " + " and ".join(PARTS[p] for p in missing))
    return lambda test: test


def sha1(data):
    return hashlib.sha1(data).hexdigest()


class ProxyTest(unittest.TestCase):
    hostile = False
    # The records of errors.jsonl a test may leave; any other one fails it.
    # The services note each policy load there too.
    expected_errors = frozenset({"policy-loaded"})

    def setUp(self):
        name = self.id().split(".", 1)[1].replace(".", "-")
        self.run_dir = os.path.join(BUILD, "e2e", name)
        shutil.rmtree(self.run_dir, ignore_errors=True)
        self.policy_dir = os.path.join(self.run_dir, "policy")
        shutil.copytree(os.path.join(ROOT, "examples", "policy"), self.policy_dir)
        self.adjust_policy()
        # XRSM_E2E_MODULE loads another libxrsm.so than the built one.
        module = os.environ.get("XRSM_E2E_MODULE")
        # XRSM_E2E_PROFILE_DIR: a coverage run's folder for the counts of the
        # instrumented adapter and module inside Squid.
        self.lab = proxy_lab.Lab(BUILD, self.run_dir, self.policy_dir, hostile=self.hostile,
                                 adapter_options="module=%s" % module if module else "",
                                 profile_dir=os.environ.get("XRSM_E2E_PROFILE_DIR"))
        self.addCleanup(self.stop_and_check_account)
        self.lab.start()

    def adjust_policy(self):
        # A loopback address that only the destination check stands between.
        with open(os.path.join(self.policy_dir, "destinations.conf"), "a") as conf:
            conf.write("\n[refused-loopback]\naction = refuse\nnetwork = 127.0.0.2/32\n")

    def stop_and_check_account(self):
        code = self.lab.stop()
        self.assertEqual(code, 0, "Squid's exit code; cache.log ends:\n" + self.lab.cache_log()[-2000:])
        stops = [line for line in self.lab.log_lines("adapter.jsonl") if line.get("event") == "stop"]
        self.assertTrue(stops, "the adapter wrote no stop line")
        account = stops[-1]
        for field in ("liveBlocks", "badFrees", "openHandles", "outstandingOutputs"):
            self.assertEqual(account[field], 0, "%s at the stop: %s" % (field, account))
        unexpected = [line for line in self.lab.log_lines("errors.jsonl")
                      if line.get("record") not in self.expected_errors]
        self.assertEqual(unexpected, [], "errors.jsonl holds errors this test did not cause on purpose")
        problems = [line for line in self.lab.log_lines("adapter.jsonl") if line.get("event") == "problem"]
        self.assertEqual(problems, [], "the adapter logged problems")

    # --- driving -------------------------------------------------------------------
    def fetch(self, host, path="/", data=None, headers=(), url=None):
        """(status, headers text, body bytes) through the proxy."""
        out_fd, out_path = tempfile.mkstemp(dir=self.run_dir, prefix="body-")
        os.close(out_fd)
        command = ["curl", "-sS", "--max-time", "30", "-x", "127.0.0.1:%d" % self.lab.proxy_port,
                   "-D", "-", "-o", out_path]
        for header in headers:
            command += ["-H", header]
        if data is not None:
            command += ["--data-binary", data]
        command.append(url or self.lab.url(host, path))
        result = subprocess.run(command, capture_output=True, timeout=60)
        head = result.stdout.decode("latin-1")
        with open(out_path, "rb") as out:
            body = out.read()
        os.unlink(out_path)
        status = int(head.split()[1]) if head.startswith("HTTP/") else 0
        return status, head, body

    def wait_for_log(self, name, predicate, what, timeout=30):
        found = []

        def look():
            found[:] = [line for line in self.lab.log_lines(name) if predicate(line)]
            return bool(found)

        proxy_lab.wait_until(look, timeout, what, interval=0.05)
        return found


class FlowResults(ProxyTest):
    """What each flow result does to the message Squid delivers."""

    def test_passed_messages_arrive_unchanged(self):
        rows = [
            # (host, path, what the origin sent)
            ("www.xrsm.test", "/", origin.index("www.xrsm.test")),
            ("help.casino.test", "/", origin.index("help.casino.test")),  # allowed inside a refused domain
            ("files.xrsm.test", "/files/setup.zip", origin.FILES["/files/setup.zip"][1]),
            ("files.xrsm.test", "/files/setup.tar.gz", origin.FILES["/files/setup.tar.gz"][1]),
            ("files.xrsm.test", "/files/big.bin", origin.FILES["/files/big.bin"][1]),
        ]
        for host, path, expected in rows:
            status, _, body = self.fetch(host, path)
            self.assertEqual(status, 200, "%s%s" % (host, path))
            self.assertEqual(sha1(body), sha1(expected), "%s%s arrived changed (%d bytes, %d sent)" % (host, path, len(body), len(expected)))

    @needs("flows")
    def test_refused_category_answers_with_its_page(self):
        url = self.lab.url("malware.test", "/start?from=e2e")
        status, head, body = self.fetch("malware.test", url=url)
        text = body.decode("utf-8", "replace").replace("&nbsp;", " ")
        self.assertEqual(status, 200)
        self.assertIn("Content-Type: text/html", head)
        self.assertIn("Cache-Control: no-cache", head)
        self.assertIn("Website blocked", text)
        self.assertIn(html.escape(url), text, "the page names the refused URL")
        self.assertIn("Malware and phishing", text, "the page names the category")
        self.assertNotRegex(text, r"%[A-Za-z]+%", "a placeholder was left unfilled")
        self.assertNotIn(b"Welcome to", body, "the origin's page got through")
        self.wait_for_log("url-filter.jsonl", lambda l: l.get("url") == url and l.get("refused"), "the refusal log")

    @needs("flows")
    def test_refused_destination_answers_with_the_destination_page(self):
        status, _, body = self.fetch("", url="http://127.0.0.2:%d/" % self.lab.origin_port)
        text = body.decode("utf-8", "replace")
        self.assertEqual(status, 200)
        self.assertIn("127.0.0.2", text, "the page names the address")
        self.assertNotRegex(text, r"%[A-Za-z]+%")

    @needs("flows")
    def test_approval_links_let_the_request_pass_once_or_from_then_on(self):
        status, _, body = self.fetch("casino.test", "/")
        text = body.decode("utf-8", "replace")
        self.assertEqual(status, 200)
        self.assertIn("Website not allowed", text)
        links = {label: html.unescape(link)
                 for link, label in re.findall(r'<a class="button[^"]*" href="([^"]+)">([^<]+)</a>', text)}
        rows = [
            # (the link's text on the page, whether the site passes from then on)
            ("Open this page once", False),
            ("Always allow this page", True),
        ]
        for label, approved in rows:
            self.assertIn(label, links, "the page has no link %r:\n%s" % (label, text[:3000]))
            self.assertIn("XrpxAuth", links[label], label)
            status, _, body = self.fetch("", url=links[label])
            self.assertEqual((status, body), (200, origin.index("casino.test")), "following %r" % label)
            status, _, body = self.fetch("casino.test", "/")
            self.assertEqual(status, 200, label)
            if approved:
                self.assertEqual(body, origin.index("casino.test"), "after %r the site still answers with the page" % label)
            else:
                self.assertIn(b"Website not allowed", body, "after %r the site passes for good" % label)
        with open(os.path.join(self.lab.runtime_dir, "state", "approved-0.list")) as approved_list:
            self.assertEqual(approved_list.read().split(), [self.lab.url("casino.test", "/")])

    @needs("flows", "headers")
    def test_rewritten_request_headers_reach_the_origin(self):
        # Header rewriting replaces the header lines a request carries by the
        # policy's; a header the request does not carry is never added.
        rows = [
            # (headers sent, lines the origin must see, texts it must not see)
            (["Referer: http://secret.test/x", "DNT: 0"], ["Referer: http://proxy.invalid/", "DNT: 1"],
             ["secret.test", "DNT: 0"]),
            ([], [], ["Referer:", "DNT:"]),
        ]
        for sent, seen, unseen in rows:
            status, _, body = self.fetch("www.xrsm.test", "/headers", headers=sent)
            self.assertEqual(status, 200, sent)
            lines = body.decode().splitlines()
            for line in seen:
                self.assertIn(line, lines, "%s: the origin saw\n%s" % (sent, body.decode()))
            for text in unseen:
                self.assertNotIn(text, body.decode(), "%s: the origin saw\n%s" % (sent, body.decode()))

    @needs("flows", "posted")
    def test_posted_card_number_is_refused_and_others_post(self):
        rows = [
            # (posted form, refused)
            (b"message=hello&card=4111+1111+1111+1111", True),
            (b"message=hello&card=1234", False),
        ]
        for data, refused in rows:
            status, _, body = self.fetch("www.xrsm.test", "/form", data=data)
            self.assertEqual(status, 200)
            self.assertEqual(b"bytes arrived" not in body, refused, "%r: %s" % (data, body[:300]))


class Downloads(ProxyTest):
    """Download reports and the content check on bodies."""

    @needs("flows", "pipeline")
    def test_executables_in_archives_are_reported_with_their_sha1(self):
        expected = sha1(origin.SETUP_EXE)
        for path in ("/files/setup.zip", "/files/setup.tar.gz"):
            url = self.lab.url("files.xrsm.test", path)
            status, _, body = self.fetch("files.xrsm.test", path)
            self.assertEqual(body, origin.FILES[path][1], path)
            self.wait_for_log("downloads.jsonl", lambda l: l.get("sha1") == expected and l.get("url") == url,
                              "the report of setup.exe from %s" % path)

    @needs("flows", "pipeline")
    def test_plain_download_is_reported_with_the_digest_of_the_streamed_body(self):
        rows = [
            # (path, label from the policy's SHA-1 list)
            ("/files/big.bin", None),
            ("/files/eicar.com", "eicar-test-file"),
        ]
        for path, label in rows:
            data = origin.FILES[path][1]
            _, _, body = self.fetch("files.xrsm.test", path)
            self.assertEqual(sha1(body), sha1(data), path)
            found = self.wait_for_log("downloads.jsonl", lambda l: l.get("sha1") == sha1(data), "the report of " + path)
            self.assertEqual(found[0].get("size"), len(data), path)
            if label:
                self.assertEqual(found[0].get("listed"), label, path)

    @needs("flows", "content")
    def test_eicar_is_refused_with_the_content_check_page(self):
        status, _, body = self.fetch("files.xrsm.test", "/files/eicar.zip")
        self.assertEqual(status, 200)
        self.assertNotEqual(body, origin.FILES["/files/eicar.zip"][1], "EICAR got through")
        self.assertIn(b"<html", body.lower())
        self.assertNotIn(b"EICAR-STANDARD", body)


class PolicyReload(ProxyTest):
    @needs("flows")
    def test_policy_change_applies_after_sighup(self):
        status, _, body = self.fetch("www.xrsm.test", "/")
        self.assertEqual(body, origin.index("www.xrsm.test"))
        with open(os.path.join(self.policy_dir, "lists", "malware", "domains"), "a") as domains:
            domains.write("www.xrsm.test\n")
        before = len(self.lab.log_lines("adapter.jsonl"))
        self.lab.reconfigure()
        self.wait_for_log("adapter.jsonl", lambda l: l.get("event") == "reload" and l.get("applied"), "the reload")
        self.assertGreater(len(self.lab.log_lines("adapter.jsonl")), before)
        proxy_lab.wait_until(lambda: proxy_lab.port_open(self.lab.proxy_port), 30, "Squid after reconfiguring")
        status, _, body = self.fetch("www.xrsm.test", "/")
        self.assertEqual(status, 200)
        self.assertIn(b"Website blocked", body)

    def test_broken_policy_keeps_the_one_in_force(self):
        self.expected_errors = ProxyTest.expected_errors | {"policy-reload-failed"}
        with open(os.path.join(self.policy_dir, "categories.conf"), "a") as conf:
            conf.write("\n[broken\n")
        self.lab.reconfigure()
        found = self.wait_for_log("adapter.jsonl", lambda l: l.get("event") == "reload", "the reload attempt")
        self.assertFalse(found[-1]["applied"])
        self.assertIn("categories.conf", found[-1]["problem"])
        proxy_lab.wait_until(lambda: proxy_lab.port_open(self.lab.proxy_port), 30, "Squid after reconfiguring")
        status, _, body = self.fetch("www.xrsm.test", "/")
        self.assertEqual((status, body), (200, origin.index("www.xrsm.test")))


class HostileOrigin(ProxyTest):
    """A hostile origin gets Squid's ordinary handling; nothing mixes up."""
    hostile = True

    def test_broken_answers_never_break_the_proxy_or_mix_up_responses(self):
        import concurrent.futures
        hostile = ["/hostile/broken-chunks", "/hostile/long-body", "/hostile/huge-header", "/hostile/reset"]
        normal = [("www.xrsm.test", "/", origin.index("www.xrsm.test")),
                  ("files.xrsm.test", "/files/setup.zip", origin.FILES["/files/setup.zip"][1]),
                  ("files.xrsm.test", "/files/big.bin", origin.FILES["/files/big.bin"][1])]
        jobs = []
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            for round_ in range(3):
                for path in hostile:
                    jobs.append(("hostile", path, pool.submit(self.fetch, "files.xrsm.test", path)))
                for host, path, expected in normal:
                    jobs.append((expected, path, pool.submit(self.fetch, host, path)))
            for expected, path, job in jobs:
                status, head, body = job.result()
                if expected == "hostile":
                    self.assertNotIn(b"Welcome to", body, path)
                    continue
                self.assertEqual(status, 200, path)
                self.assertEqual(sha1(body), sha1(expected), "%s got another answer (%d bytes)" % (path, len(body)))
        self.assertEqual(self.lab.squid.poll(), None, "Squid ended")
        # The huge header is Squid's to refuse, as it would be without the adapter.
        status, _, _ = self.fetch("files.xrsm.test", "/hostile/huge-header")
        self.assertGreaterEqual(status, 500)
        status, _, body = self.fetch("www.xrsm.test", "/")
        self.assertEqual((status, body), (200, origin.index("www.xrsm.test")))


class Browser(ProxyTest):
    @needs("flows")
    def test_chromium_shows_the_refused_page(self):
        browser = shutil.which("chromium") or shutil.which("chromium-browser")
        if browser is None:
            self.fail("chromium is not installed (make deps installs it)")
        screenshot = os.path.join(BUILD, "e2e-refused-page.png")
        if os.path.exists(screenshot):
            os.unlink(screenshot)
        url = self.lab.url("malware.test", "/")
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + os.path.join(self.run_dir, "profile"),
                 "--proxy-server=127.0.0.1:%d" % self.lab.proxy_port, "--proxy-bypass-list=<-loopback>"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        dom = subprocess.run([browser, *flags, "--dump-dom", url], capture_output=True, timeout=120)
        text = dom.stdout.decode("utf-8", "replace").replace("&nbsp;", " ").replace("\u00a0", " ")
        self.assertIn("Website blocked", text, dom.stderr.decode("utf-8", "replace")[-2000:])
        self.assertIn("Malware and phishing", text)
        subprocess.run([browser, *flags, "--window-size=1000,760", "--screenshot=" + screenshot, url],
                       capture_output=True, timeout=120)
        self.assertTrue(os.path.exists(screenshot) and os.path.getsize(screenshot) > 1000, "no screenshot")


class ExampleSite(unittest.TestCase):
    """The site's files are what the tests compare bodies with: every process
    that builds them must build the same bytes."""

    def test_files_are_built_the_same_at_any_time(self):
        import importlib
        import unittest.mock
        builds = []
        for now in (1704067200.0, 1893456000.5):
            with unittest.mock.patch("time.time", return_value=now):
                builds.append(importlib.reload(origin).FILES)
        importlib.reload(origin)
        for path in builds[0]:
            self.assertEqual(sha1(builds[0][path][1]), sha1(builds[1][path][1]), path)


def all_tests():
    loader = unittest.TestLoader()
    names = []
    for case in (FlowResults, Downloads, PolicyReload, HostileOrigin, Browser, ExampleSite):
        names += ["%s.%s" % (case.__name__, name) for name in loader.getTestCaseNames(case)]
    return names


def main(argv):
    global BUILD
    args = list(argv)
    if "--build" in args:
        at = args.index("--build")
        BUILD = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    if "--list" in args:
        print("\n".join(all_tests()))
        return 0
    names = args or all_tests()
    suite = unittest.TestLoader().loadTestsFromNames(names, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if len(names) == 1 and result.skipped and result.testsRun == len(result.skipped):
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
