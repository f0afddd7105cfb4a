"""Squid with the xrsm adapter and the example origin site on loopback:
what `make run`, the end-to-end tests and the benchmarks start. Every
process started here is started by this module, waited for by a readiness
check (never a fixed sleep) and stopped by its own pid.

    lab = Lab(build_dir, run_dir, policy_dir)
    lab.start()            # origin, then Squid
    ...                    # lab.proxy_port, lab.origin_port, lab.url("casino.test", "/")
    lab.stop()             # Squid (SIGTERM, then its exit), origin
"""

import contextlib
import itertools
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ORIGIN = os.path.join(ROOT, "examples", "site", "origin.py")

# The example site's host names; the hosts file Squid and the adapter read
# maps each to loopback. Their categories come from the policy.
SITE_HOSTS = ["www.xrsm.test", "help.casino.test", "casino.test", "malware.test", "files.xrsm.test",
              "social.test", "adult.test"]


def free_port():
    with contextlib.closing(socket.socket(socket.AF_INET, socket.SOCK_STREAM)) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout, what, interval=0.02, alive=None):
    """Polls predicate until it holds; fails naming what was awaited."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        if alive is not None and not alive():
            raise RuntimeError("%s: the process ended first" % what)
        time.sleep(interval)
    raise RuntimeError("%s: not within %s s" % (what, timeout))


def port_open(port):
    with contextlib.closing(socket.socket(socket.AF_INET, socket.SOCK_STREAM)) as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


def squid_binary():
    for candidate in (shutil.which("squid"), "/usr/sbin/squid"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise RuntimeError("squid is not installed (make deps installs it)")


def squid_user():
    """Squid never runs as root: started by root it becomes proxy."""
    if os.geteuid() != 0:
        return None
    for name in ("proxy", "nobody"):
        try:
            return pwd.getpwnam(name)
        except KeyError:
            continue
    raise RuntimeError("no unprivileged user for Squid")


LAB_NUMBERS = itertools.count()


class Lab:
    def __init__(self, build_dir, run_dir, policy_dir, proxy_port=0, origin_port=0, hostile=False,
                 adapter=True, extra_conf="", adapter_options="", origin_script=ORIGIN, profile_dir=None):
        self.build_dir = os.path.abspath(build_dir)
        self.run_dir = os.path.abspath(run_dir)
        self.policy_dir = os.path.abspath(policy_dir)
        # A port of 0 is chosen here (the proxy, again when another process
        # took it first) or by the origin itself, which says which it took.
        self.fixed_proxy_port = proxy_port != 0
        self.proxy_port = proxy_port or free_port()
        self.origin_port = origin_port
        self.hostile = hostile
        self.adapter = adapter
        self.extra_conf = extra_conf
        self.adapter_options = adapter_options
        self.origin_script = origin_script
        # With a coverage build: where the instrumented adapter and module
        # inside Squid write their counts (LLVM_PROFILE_FILE).
        self.profile_dir = os.path.abspath(profile_dir) if profile_dir else None
        # Squid names its shared memory segments after its service name: one
        # of its own keeps labs that run at the same time apart.
        self.service_name = "xrsm%x%x" % (os.getpid(), next(LAB_NUMBERS))
        self.squid = None
        self.origin = None

    def squid_command(self, *arguments):
        """Squid's command line for this lab's Squid, with arguments."""
        return [squid_binary(), "-n", self.service_name, "-f", self.conf_path, *arguments]

    # --- paths ---------------------------------------------------------------
    @property
    def runtime_dir(self):
        return os.path.join(self.run_dir, "xrsm")

    @property
    def log_dir(self):
        return os.path.join(self.runtime_dir, "logs")

    @property
    def squid_dir(self):
        return os.path.join(self.run_dir, "squid")

    @property
    def conf_path(self):
        return os.path.join(self.run_dir, "squid.conf")

    def url(self, host, path="/"):
        return "http://%s:%d%s" % (host, self.origin_port, path)

    # --- configuration ----------------------------------------------------------
    def squid_conf(self):
        user = squid_user()
        hosts = os.path.join(self.run_dir, "hosts")
        options = "runtime=%s policy=%s hosts_file=%s %s" % (self.runtime_dir, self.policy_dir, hosts,
                                                             self.adapter_options)
        lines = [
            "# Generated by scripts/proxy_lab.py; runtime files stay under this folder.",
            "http_port 127.0.0.1:%d" % self.proxy_port,
            "pid_filename %s/squid.pid" % self.squid_dir,
            "cache_log %s/cache.log" % self.squid_dir,
            "access_log stdio:%s/access.log" % self.squid_dir,
            "cache_store_log none",
            "coredump_dir %s" % self.squid_dir,
            "cache deny all",
            "cache_mem 8 MB",
            "hosts_file %s" % hosts,
            # Names outside the hosts file fail at once instead of leaving loopback.
            "dns_nameservers 127.0.0.1",
            "visible_hostname xrsm-proxy",
            "shutdown_lifetime 0 seconds",
            "max_filedescriptors 4096",
            "dns_timeout 3 seconds",
            "acl loopback src 127.0.0.0/8 ::1",
        ]
        if self.extra_conf:
            lines.append(self.extra_conf)  # before the allow, so that its rules count
        lines += ["http_access allow loopback", "http_access deny all"]
        if user is not None:
            lines.append("cache_effective_user %s" % user.pw_name)
        if self.adapter:
            lines += [
                "ecap_enable on",
                "loadable_modules %s/libxrsm_ecap.so" % self.build_dir,
                "ecap_service xrsm_request reqmod_precache ecap://xrsm.invalid/scan/request bypass=off %s" % options,
                "ecap_service xrsm_response respmod_precache ecap://xrsm.invalid/scan/response bypass=off %s" % options,
                "adaptation_access xrsm_request allow all",
                "adaptation_access xrsm_response allow all",
                "adaptation_masterx_shared_names X-Xrsm-Transaction",
                "adaptation_send_client_ip on",
            ]
        return "\n".join(lines) + "\n"

    def prepare(self):
        for folder in (self.run_dir, self.squid_dir, self.runtime_dir):
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(self.run_dir, "hosts"), "w") as hosts:
            hosts.write("# The example site, all on loopback.\n")
            for name in SITE_HOSTS:
                hosts.write("127.0.0.1 %s\n" % name)
        with open(self.conf_path, "w") as conf:
            conf.write(self.squid_conf())
        user = squid_user()
        if self.profile_dir:
            os.makedirs(self.profile_dir, exist_ok=True)
            if user is not None:
                os.chown(self.profile_dir, user.pw_uid, user.pw_gid)
        if user is not None:
            for folder in (self.squid_dir, self.runtime_dir):
                for base, dirs, files in os.walk(folder):
                    os.chown(base, user.pw_uid, user.pw_gid)
                    for name in files:
                        os.chown(os.path.join(base, name), user.pw_uid, user.pw_gid)

    # --- processes ----------------------------------------------------------------
    def start_origin(self):
        os.makedirs(self.run_dir, exist_ok=True)
        ready = os.path.join(self.run_dir, "origin.port")
        if os.path.exists(ready):
            os.unlink(ready)
        command = [sys.executable, self.origin_script, "--port", str(self.origin_port), "--ready-file", ready]
        if self.hostile:
            command.append("--hostile")
        self.origin = subprocess.Popen(command, stdin=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(ready), 20, "the origin site", alive=lambda: self.origin.poll() is None)
        with open(ready) as port:
            self.origin_port = int(port.read())

    def cache_log_since(self, offset):
        path = os.path.join(self.squid_dir, "cache.log")
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as log:
            log.seek(offset)
            return log.read().decode("utf-8", "replace")

    def start_squid(self, timeout=60):
        """Starts Squid and waits until it says it accepts connections on its
        port (a port open alone could be another process's). A port taken
        meanwhile by another process is given up for a new one."""
        for attempt in range(5):
            self.prepare()
            log_path = os.path.join(self.squid_dir, "cache.log")
            offset = os.path.getsize(log_path) if os.path.exists(log_path) else 0
            listening = "Accepting HTTP Socket connections at conn3 local=127.0.0.1:%d " % self.proxy_port
            log = open(os.path.join(self.squid_dir, "squid.out"), "ab")
            env = dict(os.environ)
            if self.profile_dir:
                # One file per library, merged into by every Squid the run starts.
                env["LLVM_PROFILE_FILE"] = os.path.join(self.profile_dir, "%4m.profraw")
            self.squid = subprocess.Popen(self.squid_command("-N"), stdin=subprocess.DEVNULL,
                                          stdout=log, stderr=log, env=env)
            log.close()
            started = time.monotonic()
            try:
                wait_until(lambda: listening in self.cache_log_since(offset) and port_open(self.proxy_port), timeout,
                           "Squid on port %d" % self.proxy_port, alive=lambda: self.squid.poll() is None)
                return time.monotonic() - started
            except RuntimeError:
                taken = "Address already in use" in self.cache_log_since(offset)
                self.stop_squid()
                if not taken or self.fixed_proxy_port or attempt == 4:
                    raise
                self.proxy_port = free_port()

    def start(self):
        self.start_origin()
        return self.start_squid()

    def reconfigure(self):
        """SIGHUP: Squid re-reads its configuration; the adapter reloads the policy."""
        os.kill(self.squid.pid, signal.SIGHUP)

    def stop_squid(self, timeout=30):
        if self.squid is None:
            return None
        if self.squid.poll() is None:
            self.squid.send_signal(signal.SIGTERM)
            try:
                self.squid.wait(timeout)
            except subprocess.TimeoutExpired:
                self.squid.kill()
                self.squid.wait()
        code = self.squid.returncode
        self.squid = None
        return code

    def stop(self):
        code = self.stop_squid()
        if self.origin is not None:
            if self.origin.poll() is None:
                self.origin.terminate()
                try:
                    self.origin.wait(10)
                except subprocess.TimeoutExpired:
                    self.origin.kill()
                    self.origin.wait()
            self.origin = None
        return code

    # --- what the adapter and the services wrote --------------------------------------
    def log_lines(self, name):
        path = os.path.join(self.log_dir, name)
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", errors="replace") as log:
            return [json.loads(line) for line in log if line.strip()]

    def cache_log(self):
        path = os.path.join(self.squid_dir, "cache.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as log:
            return log.read()
