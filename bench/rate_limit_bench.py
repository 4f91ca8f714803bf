#!/usr/bin/python3
"""How close the rate limits come to what is set, on loopback.

  bench/rate_limit_bench.py [--binary PATH] [--rows ci|full] [--only N,N] [--rounds N]
                            [--warmup S] [--window S] [--limit-kb N] [--size-mib N]

Runs the rows of tests/e2e/rate_limit_test.py (the same hosts, peers and
counting: see its header) --rounds times and prints, per row, the median of
the mean rate over the window against the target, the best and the worst
round, the best rate over 3 s and the longest stall. Fails nothing: the test
checks what holds however busy the machine is, this measures how close a
limit comes on the machine of the run.
"""
import argparse
import os
import statistics
import sys

sys.dont_write_bytecode = True  # no cache folders in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import rate_limit_test as rl  # noqa: E402

KB = rl.KB


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary",
                        default=os.path.join(HERE, "..", "build-rel", "apps", "halvern-headless",
                                             "halvern-headless"))
    parser.add_argument("--rounds", type=int, default=1)
    rl.add_arguments(parser)
    args = parser.parse_args()
    results = {}

    def report(row, figures, target):
        results.setdefault(row, []).append((figures, target))
    for _ in range(args.rounds):
        rl.run_rows(args, report)

    print(f"\n{'kind':12} {'limit KB/s':>10} {'peers':>5} {'transport':>9} {'target':>6} "
          f"{'median':>7} {'of target':>9} {'lowest':>7} {'highest':>7} {'best 3 s':>8} "
          f"{'stall s':>7}  (KB/s, {args.rounds} rounds)")
    for row, runs in results.items():
        kind, limit_kb, peers, _, transport = row
        target = runs[0][1]
        means = [f.mean for f, _ in runs]
        median = statistics.median(means)
        print(f"{kind:12} {limit_kb:>10} {peers:>5} {transport:>9} {target / KB:>6.0f} "
              f"{median / KB:>7.1f} {median / target * 100:>8.1f}% {min(means) / KB:>7.1f} "
              f"{max(means) / KB:>7.1f} {max(f.best for f, _ in runs) / KB:>8.1f} "
              f"{max(f.stall for f, _ in runs):>7.1f}")


if __name__ == "__main__":
    main()
