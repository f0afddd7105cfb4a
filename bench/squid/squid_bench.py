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

Beside them, the pass rate of Squid with an adapter that scans nothing
(bench/squid/passthrough_adapter.cpp): what eCAP itself costs Squid, the
floor under the first figure.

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
# Squid's lines for the pass-through adapter, given the module's path.
PASSTHROUGH_CONF = """ecap_enable on
loadable_modules %s
ecap_service pass_request reqmod_precache ecap://xrsm.invalid/pass/request bypass=off
ecap_service pass_response respmod_precache ecap://xrsm.invalid/pass/response bypass=off
adaptation_access pass_request allow all
adaptation_access pass_response allow all"""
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

    # The three proxies run side by side and their rounds alternate, so
    # that a machine that gets busier or quieter meanwhile weighs on each
    # figure alike; each keeps its best round.
    alone = proxy_lab.Lab(build, os.path.join(run, "alone"), policy, adapter=False, extra_conf=deny,
                          origin_script=FAST_ORIGIN)
    passthrough = proxy_lab.Lab(build, os.path.join(run, "passthrough"), policy, adapter=False,
                                extra_conf=PASSTHROUGH_CONF % os.path.join(build, "bench", "passthrough_ecap.so"),
                                origin_script=FAST_ORIGIN)
    scanned = proxy_lab.Lab(build, os.path.join(run, "scanned"), policy, origin_script=FAST_ORIGIN)
    runs = [("alone_pass", alone, "www.xrsm.test", "/page-1k"),
            ("passthrough_pass", passthrough, "www.xrsm.test", "/page-1k"),
            ("scanned_pass", scanned, "www.xrsm.test", "/page-1k"),
            ("alone_deny", alone, REFUSED_HOST, "/"),
            ("scanned_page", scanned, REFUSED_HOST, "/")]
    try:
        scanned.start_origin()
        figures["startup"] = scanned.start_squid(timeout=120)
        alone.start()
        passthrough.start()
        for _, lab, host, path in runs:
            ab_rate(lab, host, path, max(options.requests // 10, 100), options.concurrency)  # warm-up
        for _ in range(options.rounds):
            for name, lab, host, path in runs:
                rate = ab_rate(lab, host, path, options.requests, options.concurrency)
                figures[name] = max(figures.get(name, 0.0), rate)
    finally:
        for lab in (scanned, passthrough, alone):
            lab.stop()

    print("Squid with xrsm against Squid alone, %d domains, ab -c %d -n %d, best of %d rounds taken in turn:"
          % (DOMAINS, options.concurrency, options.requests, options.rounds))
    print("  1 KiB pages passed:   %8.0f/s with xrsm, %8.0f/s alone: ratio %.3f (goal >= 0.95)"
          % (figures["scanned_pass"], figures["alone_pass"], figures["scanned_pass"] / figures["alone_pass"]))
    print("  with a pass-through adapter: %8.0f/s: ratio %.3f to Squid alone (eCAP's own floor); xrsm %.3f of it"
          % (figures["passthrough_pass"], figures["passthrough_pass"] / figures["alone_pass"],
             figures["scanned_pass"] / figures["passthrough_pass"]))
    print("  start-up:             %8.2f s with the policy (goal < 2 s)" % figures["startup"])
    print("  refused requests:     %8.0f/s notification page, %8.0f/s Squid's deny page: ratio %.3f (goal >= 1.0)"
          % (figures["scanned_page"], figures["alone_deny"], figures["scanned_page"] / figures["alone_deny"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
