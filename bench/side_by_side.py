#!/usr/bin/env python3
"""Runs the system's benchmarks and their anchors in one run and prints the ratios.

    python3 bench/side_by_side.py [BUILD_DIR] [--plot PNG]

BUILD_DIR defaults to build/release (configure it with RelWithDebInfo or Release). Needs root
(the service runs as its manager would start it), `openssl`, `dirmngr` and `gpgsm`, and
`gnuplot` for the plot (docs/latency.png unless --plot names another file).

- CRL: opening, verifying and indexing a CRL of a million serials (crl_bench) against
  `openssl crl -CAfile` and dirmngr on the same file. dirmngr runs with a private GNUPGHOME,
  once as `dirmngr --load-crl` (which cannot reach the issuer from a private home: it reads
  trusted certificates only from the system's folder, so it parses and stores the CRL and then
  fails its signature check) and once through `gpgsm --call-dirmngr loadcrl` with a running
  daemon, which verifies.
- Service: cached checks over the revocation channel (service_load) against the same clients on
  a bare Unix-socket floor with the same request and reply sizes: one client, 32 clients back
  to back, 32 clients offering 10,000 checks/s.
- CertVerifyRevocation of a cached certificate end to end (provider_bench) against the floor's
  one-client round trip, by root and by an ordinary user.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 3  # runs of each anchor program; the median counts


def run_benchmark(program, samples, benchmark_filter):
    env = dict(os.environ, STWK_BENCH_SAMPLES=samples)
    out = subprocess.run(
        [program, "--benchmark_format=json", "--benchmark_filter=" + benchmark_filter],
        env=env, check=True, capture_output=True, text=True).stdout
    return {b["name"]: b for b in json.loads(out)["benchmarks"]}


def median_seconds(argv, env=None, check=True):
    times = []
    for _ in range(RUNS):
        began = time.monotonic()
        done = subprocess.run(argv, env=env, capture_output=True, text=True)
        times.append(time.monotonic() - began)
        if check and done.returncode != 0:
            raise RuntimeError(" ".join(argv) + " failed: " + done.stderr[-500:])
    return statistics.median(times)


def dirmngr_alone(crl, samples):
    times = []
    for i in range(RUNS):
        home = os.path.join(samples, "dirmngr-home-%d" % i)
        os.mkdir(home, 0o700)
        began = time.monotonic()
        subprocess.run(["dirmngr", "--homedir", home, "--load-crl", crl], capture_output=True)
        times.append(time.monotonic() - began)
    return statistics.median(times)


def dirmngr_through_gpgsm(crl, issuer, samples):
    home = os.path.join(samples, "gpgsm-home")
    os.mkdir(home, 0o700)
    with open(os.path.join(home, "gpgsm.conf"), "w") as conf:
        conf.write("disable-crl-checks\n")
    subprocess.run(["gpgsm", "--homedir", home, "--batch", "--import", issuer],
                   check=True, capture_output=True)
    listing = subprocess.run(["gpgsm", "--homedir", home, "--with-colons", "--fingerprint"],
                             check=True, capture_output=True, text=True).stdout
    fingerprint = next(line.split(":")[9] for line in listing.splitlines()
                       if line.startswith("fpr:"))
    with open(os.path.join(home, "trustlist.txt"), "w") as trust:
        trust.write(fingerprint + " S relax\n")
    try:
        subprocess.run(["gpg-connect-agent", "--homedir", home, "--dirmngr", "GETINFO version",
                        "/bye"], check=True, capture_output=True)
        argv = ["gpgsm", "--homedir", home, "--batch", "--call-dirmngr", "loadcrl", crl]
        return median_seconds(argv)
    finally:
        subprocess.run(["gpgconf", "--homedir", home, "--kill", "all"], capture_output=True)


def read_samples(path):
    with open(path) as f:
        return sorted(float(line) for line in f if float(line) >= 0)


def plot(samples, series, png):
    script = [
        "set terminal pngcairo size 1000,600 font 'Sans,10'",
        "set output '%s'" % png,
        "set title 'Latency of one check: share of checks answered within a time'",
        "set xlabel 'microseconds (log scale)'",
        "set ylabel 'share of checks'",
        "set logscale x",
        "set format x '%g'",
        "set grid",
        "set key bottom right",
        "set yrange [0:1]",
    ]
    lines = []
    for name, title in series:
        # A benchmark that skipped itself (no ordinary user to act as) left no samples.
        if not os.path.exists(os.path.join(samples, name + ".txt")):
            continue
        values = read_samples(os.path.join(samples, name + ".txt"))
        data = os.path.join(samples, name + ".cdf")
        with open(data, "w") as f:
            for i, value in enumerate(values):
                f.write("%g %g\n" % (max(value, 1), (i + 1) / len(values)))
        lines.append("'%s' using 1:2 with lines linewidth 2 title '%s'" % (data, title))
    script.append("plot " + ", ".join(lines))
    os.makedirs(os.path.dirname(os.path.abspath(png)), exist_ok=True)
    subprocess.run(["gnuplot"], input="\n".join(script), text=True, check=True)


def main():
    args = [a for a in sys.argv[1:]]
    png = "docs/latency.png"
    if "--plot" in args:
        at = args.index("--plot")
        png = args[at + 1]
        del args[at:at + 2]
    build = args[0] if args else "build/release"
    bench = os.path.join(build, "bench")
    samples = tempfile.mkdtemp(prefix="stwk-side-by-side-")
    try:
        crl = run_benchmark(os.path.join(bench, "crl_bench"), samples,
                            "BM_OpenVerifyIndex|BM_Lookup")
        crl_file = os.path.join(samples, "bench.crl")
        issuer = os.path.join(samples, "issuer.pem")
        ours_s = crl["BM_OpenVerifyIndex/real_time"]["real_time"] / 1e3
        openssl_s = median_seconds(["openssl", "crl", "-inform", "DER", "-in", crl_file,
                                    "-CAfile", issuer, "-noout"])
        dirmngr_s = dirmngr_alone(crl_file, samples)
        dirmngr_verified_s = dirmngr_through_gpgsm(crl_file, issuer, samples)

        service = run_benchmark(os.path.join(bench, "service_load"), samples,
                                "BM_CachedChecks|BM_FloorRoundTrips")
        end_to_end = run_benchmark(os.path.join(bench, "provider_bench"), samples,
                                   "BM_CachedCheckEndToEnd")

        def figures(kind, clients, offered):
            name = "%s/clients:%d/offered_per_s:%d/iterations:1/real_time" % (
                kind, clients, offered)
            return service[name]

        print("CRL of 1,000,000 serials (%.1f MB), open + verify + index, median of %d runs:" %
              (crl["BM_OpenVerifyIndex/real_time"]["file_MB"], RUNS))
        print("  ours %.3f s | openssl crl -CAfile %.3f s (%.1fx ours)" %
              (ours_s, openssl_s, openssl_s / ours_s))
        print("  dirmngr --load-crl %.3f s (%.1fx ours; parses and stores, cannot verify)" %
              (dirmngr_s, dirmngr_s / ours_s))
        print("  dirmngr loadcrl through gpgsm, verified %.3f s (%.1fx ours)" %
              (dirmngr_verified_s, dirmngr_verified_s / ours_s))
        print("  lookup %.0f ns" % crl["BM_Lookup"]["real_time"])

        print("Service, cached checks against the socket floor (same request and reply sizes):")
        for clients, offered, label in ((1, 0, "1 client"), (32, 0, "32 clients back to back"),
                                        (32, 10000, "32 clients at 10,000/s")):
            s = figures("BM_CachedChecks", clients, offered)
            f = figures("BM_FloorRoundTrips", clients, offered)
            print("  %-24s service %7.0f checks/s, p50 %6.0f us, p99 %6.0f us, failed %d | "
                  "floor %7.0f/s, p50 %6.0f us, p99 %6.0f us | throughput %.2fx, p50 %.2fx" %
                  (label, s["checks_per_s"], s["p50_us"], s["p99_us"], s["failed"],
                   f["checks_per_s"], f["p50_us"], f["p99_us"],
                   s["checks_per_s"] / f["checks_per_s"], s["p50_us"] / f["p50_us"]))

        e = end_to_end["BM_CachedCheckEndToEnd/iterations:1000/real_time"]
        floor = figures("BM_FloorRoundTrips", 1, 0)
        floor_p50 = floor["p50_us"]
        print("CertVerifyRevocation end to end, cached: p50 %.0f us, p99 %.0f us | floor's "
              "one-client p50 %.0f us, p99 %.0f us | p50 %.2fx the floor (goal 4x), "
              "p99 goal 250 us" %
              (e["p50_us"], e["p99_us"], floor_p50, floor["p99_us"], e["p50_us"] / floor_p50))
        u = end_to_end.get("BM_CachedCheckEndToEndAsUser/iterations:1000/real_time")
        if u and "p50_us" in u:
            print("  the same calls by an ordinary user: p50 %.0f us, p99 %.0f us (%.2fx the floor)"
                  % (u["p50_us"], u["p99_us"], u["p50_us"] / floor_p50))

        plot(samples, [("end_to_end", "CertVerifyRevocation end to end, 1 caller"),
                       ("end_to_end_user", "the same, by an ordinary user"),
                       ("service_c1", "service, 1 client"),
                       ("floor_c1", "socket floor, 1 client"),
                       ("service_c32_r10000", "service, 32 clients at 10,000/s"),
                       ("floor_c32_r10000", "socket floor, 32 clients at 10,000/s")], png)
        print("plot: " + png)
    finally:
        shutil.rmtree(samples, ignore_errors=True)


if __name__ == "__main__":
    main()
