#!/usr/bin/env python3
"""Soak of the service: MINUTES at a set rate of checks from several client processes against
the real service and a real `openssl ocsp` responder, in a private root (needs root).

Each client checks a certificate of its own, paced at RATE / CLIENTS checks a second; the system
user's MaxCacheLife is short, so every certificate goes back to the responder every few seconds
and the run mixes cached answers with fetched ones. Once a second the service's resident memory,
open descriptors and threads are sampled. The summary gives the checks made and failed (no
answer, or any answer but good), the rate reached, the latency percentiles, the first, highest
and last samples, and the service's processor time over the run, in user and system mode, per
check and as a share of one core. Where `perf` is installed, the service's system calls and
context switches over the run are counted too (in the kernel, at a negligible cost) and given per
check.

    bench/soak.py [--build build/release] [--minutes 10] [--rate 3000] [--clients 4]
                  [--cache-life 2]
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

START_LIMIT_S = 30
SAMPLE_INTERVAL_S = 1.0
PACED_START_DELAY_S = 2.0


def quiet(*command, **kwargs):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   **kwargs)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, limit_s, what):
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.05)
    sys.exit(f"soak: {what} did not happen within {limit_s} s")


def make_pki(ca, port, leaves):
    """A CA, a responder certificate and `leaves` leaf certificates naming the responder."""
    ca.mkdir(parents=True)
    (ca / "ext.cnf").write_text(
        "[leaf]\nbasicConstraints = CA:FALSE\nauthorityInfoAccess = OCSP;URI:http://127.0.0.1:"
        f"{port}/\n[responder]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = OCSPSigning\n"
        "noCheck = ignored\n")
    quiet("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj",
          "/CN=Soak Root/O=Stwk", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
          "keyUsage=critical,keyCertSign,cRLSign", "-keyout", ca / "ca.key", "-out",
          ca / "ca.crt")
    quiet("openssl", "x509", "-in", ca / "ca.crt", "-outform", "DER", "-out", ca / "ca.der")
    expiry = time.strftime("%y%m%d%H%M%SZ", time.gmtime(time.time() + 20 * 86400))
    index = []
    names = [("responder", "responder")] + [(f"leaf{i}", "leaf") for i in range(leaves)]
    for serial, (name, section) in enumerate(names, start=0x1000):
        quiet("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={name}/O=Stwk",
              "-keyout", ca / f"{name}.key", "-out", ca / f"{name}.csr")
        quiet("openssl", "x509", "-req", "-in", ca / f"{name}.csr", "-CA", ca / "ca.crt",
              "-CAkey", ca / "ca.key", "-set_serial", hex(serial), "-days", "20", "-extfile",
              ca / "ext.cnf", "-extensions", section, "-out", ca / f"{name}.crt")
        quiet("openssl", "x509", "-in", ca / f"{name}.crt", "-outform", "DER", "-out",
              ca / f"{name}.der")
        index.append(f"V\t{expiry}\t\t{serial:X}\tunknown\t/CN={name}/O=Stwk\n")
    (ca / "index.txt").write_text("".join(index))


def trust(root, ca):
    """The machine's Root store holds the CA, named by its thumbprint."""
    store = root / "etc/stellwick/certstores/Root"
    store.mkdir(parents=True)
    fingerprint = subprocess.run(
        ["openssl", "x509", "-in", ca / "ca.crt", "-noout", "-fingerprint", "-sha1"],
        check=True, capture_output=True, text=True).stdout
    thumbprint = fingerprint.split("=", 1)[1].strip().replace(":", "")
    shutil.copy(ca / "ca.der", store / f"{thumbprint}.cer")


def process_sample(pid):
    """Resident memory (kB), open descriptors and threads of a live process."""
    rss = threads = 0
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return rss, len(os.listdir(f"/proc/{pid}/fd")), threads


def cpu_seconds(pid):
    """User and system processor time of a live process (all its threads), in seconds."""
    with open(f"/proc/{pid}/stat") as stat:
        # The command name may hold blanks: the fields after it are counted from its ')'.
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return int(fields[11]) / ticks, int(fields[12]) / ticks


def start_kernel_counts(pid):
    """`perf stat` counting the process's system calls and context switches; None without perf."""
    perf = shutil.which("perf")
    if perf is None:
        return None
    return subprocess.Popen(
        [perf, "stat", "-x", ",", "-e", "raw_syscalls:sys_enter,context-switches", "-p", str(pid)],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def finish_kernel_counts(counter):
    """The counts by event name, once `perf stat` has been told to stop."""
    if counter is None:
        return {}
    counter.send_signal(signal.SIGINT)
    try:
        _, report = counter.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        counter.kill()
        return {}
    counts = {}
    for line in report.splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[0].isdigit():
            counts[fields[2]] = int(fields[0])
    return counts


def percentile(ordered, fraction):
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))] if ordered else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--rate", type=int, default=3000, help="checks a second, all clients")
    parser.add_argument("--clients", type=int, default=4)
    parser.add_argument("--cache-life", type=int, default=2, help="MaxCacheLife, seconds")
    parser.add_argument("--keep", action="store_true", help="keep the private root")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("soak: needs root (the service runs as the system user)")
    build = Path(args.build).resolve()
    stellsvc = build / "service/stellsvc"
    client = build / "bench/service_load"
    for program in (stellsvc, client):
        if not program.exists():
            sys.exit(f"soak: {program} is missing: build the service and service_load")

    root = Path(tempfile.mkdtemp(prefix="stwk-soak-"))
    root.chmod(0o755)
    env = dict(os.environ, STELLWICK_ROOT=str(root))
    children = []

    def stop_children():
        for child in reversed(children):
            if child.poll() is None:
                child.send_signal(signal.SIGTERM)
                try:
                    child.wait(60)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()

    try:
        port = free_port()
        ca = root / "ca"
        make_pki(ca, port, args.clients)
        trust(root, ca)
        responder_log = open(root / "responder.log", "w")
        # nextUpdate a minute on: the answers outlive MaxCacheLife, which decides when to ask.
        children.append(subprocess.Popen(
            ["openssl", "ocsp", "-index", ca / "index.txt", "-CA", ca / "ca.crt", "-rsigner",
             ca / "responder.crt", "-rkey", ca / "responder.key", "-port", str(port), "-nmin",
             "1", "-text"], stdout=responder_log, stderr=subprocess.STDOUT))
        wait_for(lambda: "waiting for ocsp client connections" in
                 (root / "responder.log").read_text().lower(), START_LIMIT_S,
                 "the responder's start")

        quiet(client, "--system-settings", str(args.cache_life), env=env)
        (root / "dev").mkdir()
        state = root / "stellsvc.state"
        service_log = open(root / "stellsvc.out", "w")
        service = subprocess.Popen([stellsvc], env=dict(env, STWK_SERVICE_STATE_FILE=str(state)),
                                   stdout=service_log, stderr=subprocess.STDOUT)
        children.append(service)
        wait_for(lambda: state.exists() and "RUNNING" in state.read_text(), START_LIMIT_S,
                 "the service's start")

        per_client = args.rate / args.clients
        seconds = args.minutes * 60
        count = int(per_client * seconds)
        interval_us = int(1e6 / per_client)
        start_ns = time.monotonic_ns() + int(PACED_START_DELAY_S * 1e9)
        cpu_before = cpu_seconds(service.pid)
        counter = start_kernel_counts(service.pid)
        outputs = [root / f"client{i}.out" for i in range(args.clients)]
        clients = [subprocess.Popen(
            [client, "--client", str(count), ca / f"leaf{i}.der", ca / "ca.der",
             str(interval_us), str(start_ns)], env=env, stdout=open(outputs[i], "w"),
            stderr=subprocess.DEVNULL) for i in range(args.clients)]

        samples = []
        began = time.monotonic()
        while any(c.poll() is None for c in clients):
            if service.poll() is not None:
                break
            samples.append(process_sample(service.pid))
            time.sleep(SAMPLE_INTERVAL_S)
        for c in clients:
            c.wait()
        elapsed = time.monotonic() - began - PACED_START_DELAY_S
        service_alive = service.poll() is None
        cpu_after = cpu_seconds(service.pid) if service_alive else cpu_before
        kernel_counts = finish_kernel_counts(counter)

        latencies, failed = [], 0
        for output in outputs:
            for line in output.read_text().split():
                value = int(line)
                if value < 0:
                    failed += 1
                else:
                    latencies.append(value)
        missing = count * args.clients - len(latencies) - failed
        latencies.sort()
        total = len(latencies) + failed
        print(f"soak: {args.minutes:g} min, {args.clients} clients, offered {args.rate} checks/s, "
              f"MaxCacheLife {args.cache_life} s")
        print(f"  checks        {total} ({failed} failed, {missing} never made), "
              f"{total / elapsed:.0f} checks/s over {elapsed:.0f} s")
        print(f"  latency (us)  p50 {percentile(latencies, 0.5)}  p99 "
              f"{percentile(latencies, 0.99)}  p99.9 {percentile(latencies, 0.999)}  max "
              f"{latencies[-1] if latencies else 0}")
        if samples:
            for label, column in (("RSS (kB)", 0), ("descriptors", 1), ("threads", 2)):
                values = [s[column] for s in samples]
                print(f"  {label:<13} first {values[0]}  min {min(values)}  max {max(values)}  "
                      f"last {values[-1]}  ({len(values)} samples)")
        user, system = (after - before for after, before in zip(cpu_after, cpu_before))
        per_check = 1e6 / total if total else 0
        print(f"  service CPU   user {user:.1f} s + system {system:.1f} s = "
              f"{(user + system) / elapsed:.2f} core; per check user {user * per_check:.1f} us + "
              f"system {system * per_check:.1f} us")
        if "raw_syscalls:sys_enter" in kernel_counts and total:
            print(f"  service calls "
                  f"{kernel_counts['raw_syscalls:sys_enter'] / total:.1f} system calls and "
                  f"{kernel_counts.get('context-switches', 0) / total:.1f} context switches "
                  f"per check")
        else:
            print("  service calls not counted (needs perf)")
        fetched = (root / "responder.log").read_text().count("OCSP Request Data:")
        print(f"  responder     {fetched} requests answered")
        print(f"  service       {'running at the end' if service_alive else 'ENDED during the run'}")
        return 0 if service_alive and failed == 0 and missing == 0 else 1
    finally:
        stop_children()
        if args.keep:
            print(f"  kept: {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
