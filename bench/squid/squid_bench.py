#!/usr/bin/env python3
"""Squid with the xrsm adapter against Squid alone, measured in the same run
on loopback with ab (a forward-proxy load, ab -X), over a policy of one
million domains generated under the build folder:

  1. the request rate on 1 KiB pages that pass (goal: at least 0.95 of
     Squid alone);
  2. the start-up time with that policy (goal: under 2 s), from Squid's
     start until it accepts connections;
  3. the rate of refused requests answered with the notification page
     against Squid's own deny page for the same domain (goal: at least 1.0).

    squid_bench.py --build BUILD [--requests N] [--concurrency C]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import proxy_lab  # noqa: E402

DOMAINS = 1000000
REFUSED_HOST = "d0424242.bench.test"
FAST_ORIGIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fast_origin.py")


def make_policy(build):
    folder = os.path.join(build, "bench-squid", "policy")
    marker = os.path.join(folder, ".generated")
    if os.path.exists(marker):
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(os.path.join(ROOT, "examples", "policy"), folder)
    lists = os.path.join(folder, "lists", "bench")
    os.makedirs(lists)
    with open(os.path.join(lists, "domains"), "w") as out:
        out.write("".join("d%07d.bench.test\n" % i for i in range(DOMAINS)))
    with open(os.path.join(folder, "categories.conf"), "a") as conf:
        conf.write("\n[bench]\naction = refuse\ncategory_code = BN\ncategory_name = Benchmark list\n"
                   "group_code = BN\ngroup_name = Benchmark\n")
    open(marker, "w").close()
    return folder


def ab_rate(lab, host, path, requests, concurrency):
    command = ["ab", "-q", "-n", str(requests), "-c", str(concurrency), "-X", "127.0.0.1:%d" % lab.proxy_port,
               lab.url(host, path)]
    result = subprocess.run(command, capture_output=True, text=True, timeout=600)
    match = re.search(r"Requests per second:\s+([\d.]+)", result.stdout)
    failed = re.search(r"Failed requests:\s+(\d+)", result.stdout)
    if not match:
        raise RuntimeError("ab gave no rate:\n" + result.stdout + result.stderr)
    if failed and int(failed.group(1)) > 0:
        raise RuntimeError("ab saw failed requests:\n" + result.stdout)
    return float(match.group(1))


def measure(lab, host, path, requests, concurrency, rounds):
    ab_rate(lab, host, path, max(requests // 10, 100), concurrency)  # warm-up
    return max(ab_rate(lab, host, path, requests, concurrency) for _ in range(rounds))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--requests", type=int, default=20000)
    parser.add_argument("--concurrency", type=int, default=16)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    if shutil.which("ab") is None:
        sys.exit("ab is not installed (make deps installs apache2-utils)")
    policy = make_policy(build)
    run = os.path.join(build, "bench-squid")
    deny = "acl bench_denied dstdomain %s\nhttp_access deny bench_denied" % REFUSED_HOST
    figures = {}

    alone = proxy_lab.Lab(build, os.path.join(run, "alone"), policy, adapter=False, extra_conf=deny,
                          origin_script=FAST_ORIGIN)
    try:
        alone.start()
        figures["alone_pass"] = measure(alone, "www.xrsm.test", "/page-1k", options.requests, options.concurrency,
                                        options.rounds)
        figures["alone_deny"] = measure(alone, REFUSED_HOST, "/", options.requests, options.concurrency,
                                        options.rounds)
    finally:
        alone.stop()

    scanned = proxy_lab.Lab(build, os.path.join(run, "scanned"), policy, origin_script=FAST_ORIGIN)
    try:
        scanned.start_origin()
        figures["startup"] = scanned.start_squid(timeout=120)
        figures["scanned_pass"] = measure(scanned, "www.xrsm.test", "/page-1k", options.requests,
                                          options.concurrency, options.rounds)
        figures["scanned_page"] = measure(scanned, REFUSED_HOST, "/", options.requests, options.concurrency,
                                          options.rounds)
    finally:
        scanned.stop()

    print("Squid with xrsm against Squid alone, %d domains, ab -c %d -n %d, best of %d:"
          % (DOMAINS, options.concurrency, options.requests, options.rounds))
    print("  1 KiB pages passed:   %8.0f/s with xrsm, %8.0f/s alone: ratio %.3f (goal >= 0.95)"
          % (figures["scanned_pass"], figures["alone_pass"], figures["scanned_pass"] / figures["alone_pass"]))
    print("  start-up:             %8.2f s with the policy (goal < 2 s)" % figures["startup"])
    print("  refused requests:     %8.0f/s notification page, %8.0f/s Squid's deny page: ratio %.3f (goal >= 1.0)"
          % (figures["scanned_page"], figures["alone_deny"], figures["scanned_page"] / figures["alone_deny"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
