#!/usr/bin/env python3
"""make run: Squid on 127.0.0.1:3128 with the xrsm adapter and a policy
folder, and the example origin site on 127.0.0.1, until Ctrl-C. Runtime
files live under the run folder (build/run); nothing is written elsewhere.
"""

import argparse
import os
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import proxy_lab  # noqa: E402


def chromium_command(lab):
    browser = shutil.which("chromium") or shutil.which("chromium-browser") or "chromium"
    sandbox = " --no-sandbox" if os.geteuid() == 0 else ""
    return ('%s --proxy-server=127.0.0.1:%d --proxy-bypass-list="<-loopback>" '
            "--user-data-dir=%s/chromium-profile --no-first-run --disable-background-networking%s %s"
            % (browser, lab.proxy_port, lab.run_dir, sandbox, lab.url("www.xrsm.test", "/")))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default=os.path.join(proxy_lab.ROOT, "build"))
    parser.add_argument("--run", default=None, help="runtime folder (default: <build>/run)")
    parser.add_argument("--policy", default=os.path.join(proxy_lab.ROOT, "examples", "policy"))
    parser.add_argument("--port", type=int, default=3128)
    parser.add_argument("--origin-port", type=int, default=18080)
    options = parser.parse_args()
    run_dir = options.run or os.path.join(options.build, "run")
    lab = proxy_lab.Lab(options.build, run_dir, options.policy, proxy_port=options.port,
                        origin_port=options.origin_port)
    stopping = []
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    try:
        seconds = lab.start()
        proxy = "127.0.0.1:%d" % lab.proxy_port
        print("\nSquid with xrsm listens on %s (ready in %.1f s); the example site on 127.0.0.1:%d."
              % (proxy, seconds, lab.origin_port))
        print("Policy: %s\nLogs:   %s (adapter, transactions, url-filter, downloads, checks, errors)\n"
              "Squid:  %s\n" % (lab.policy_dir, lab.log_dir, lab.squid_dir))
        print("Try it:")
        tries = [
            ("a page that passes", "curl -x %s %s" % (proxy, lab.url("www.xrsm.test", "/"))),
            ("a refused category (the notification page)", "curl -x %s %s" % (proxy, lab.url("malware.test", "/"))),
            ("refused with an approval link", "curl -x %s %s" % (proxy, lab.url("casino.test", "/"))),
            ("an allowed sub-domain of a refused site", "curl -x %s %s" % (proxy, lab.url("help.casino.test", "/"))),
            ("a download (reported in downloads.jsonl)",
             "curl -x %s -o setup.zip %s" % (proxy, lab.url("files.xrsm.test", "/files/setup.zip"))),
            ("an executable inside a tar.gz",
             "curl -x %s -o setup.tar.gz %s" % (proxy, lab.url("files.xrsm.test", "/files/setup.tar.gz"))),
            ("the EICAR test file inside a ZIP (refused)",
             "curl -x %s %s" % (proxy, lab.url("files.xrsm.test", "/files/eicar.zip"))),
            ("the EICAR test file (its SHA-1 is flagged in downloads.jsonl)",
             "curl -x %s -o eicar.com %s" % (proxy, lab.url("files.xrsm.test", "/files/eicar.com"))),
            ("a form that posts a card number (refused)",
             "curl -x %s --data 'message=hello&card=4111+1111+1111+1111' %s"
             % (proxy, lab.url("www.xrsm.test", "/form"))),
            ("the request headers as the origin saw them (rewritten)",
             "curl -x %s %s" % (proxy, lab.url("www.xrsm.test", "/headers"))),
        ]
        for what, command in tries:
            print("  # %s\n  %s" % (what, command))
        print("\nIn a browser:\n  %s\n" % chromium_command(lab))
        print("A policy change applies after: kill -HUP %d\nCtrl-C stops Squid and the site." % lab.squid.pid)
        sys.stdout.flush()
        while not stopping:
            if lab.squid.poll() is not None:
                print("Squid ended (code %s); see %s/cache.log" % (lab.squid.returncode, lab.squid_dir))
                break
            if lab.origin.poll() is not None:
                print("The example site ended (code %s)" % lab.origin.returncode)
                break
            time.sleep(0.5)
    finally:
        print("\nStopping Squid and the example site.")
        lab.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
