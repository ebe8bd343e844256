"""bench/run --reports: the compressed and BED reports against the plain report made first and
compressed after, on a 200 MB genome (and a 10 MB one for memory), at two threads, every report
written to a file in the data folder. Each case's best time over the alternating runs; the
targets are ratios of cases timed in the same run, each case after a sync:

  .pev.gz of key-string A at R=3   at most 0.4 x (plain run + `bgzip -@2` of its report), and at
                                   most 1.35 x the size bgzip makes
  .pev.zst, the same               at most 0.7 x (plain run + `zstd -T2 -3`), at most 1.1 x size
  12-base key-string at R=80       .pev.gz and .pev.zst at most 1.05 x the plain run
  .bed of key-string A             at most 1.2 x the PEV report at R=3
  peak memory                      at most 64 MiB for every keydist case, on both genomes
"""
import os

import genomes

RARE_KEY = "GATTACAGATTC"
MOST_MIB = 64


def check_reports(exe, data, runs, timed):
    big = os.path.join(data, "genome-200MB.fa")
    small = os.path.join(data, "genome-10MB.fa")
    for path, size in ((big, 200_000_000), (small, 10_000_000)):
        if not os.path.exists(path):
            print(f"making {path} ...", flush=True)
            genomes.write_genome(path + ".part", size)
            os.rename(path + ".part", path)
    env = ["env", "KEYDIST_THREADS=2"]
    out = os.path.join(data, "reports")
    os.makedirs(out, exist_ok=True)

    def report(name):
        return os.path.join(out, name)

    def keydist(genome, name, key, r):
        return env + [exe], f"{genome} {report(name)} {len(key)} {key} {r}\n"

    cases = [
        ("plain A R=3", *keydist(big, "a.pev", "A", 3)),
        ("bgzip -@2 of it", ["sh", "-c", f"bgzip -@2 -c {report('a.pev')} > {report('a.bgzip.gz')}"], None),
        ("zstd -T2 -3 of it", ["sh", "-c", f"zstd -q -f -T2 -3 -c {report('a.pev')} > {report('a.zstd3.zst')}"], None),
        (".pev.gz A R=3", *keydist(big, "a.pev.gz", "A", 3)),
        (".pev.zst A R=3", *keydist(big, "a.pev.zst", "A", 3)),
        (".bed A", *keydist(big, "a.bed", "A", 3)),
        ("plain rare R=80", *keydist(big, "rare.pev", RARE_KEY, 80)),
        (".pev.gz rare R=80", *keydist(big, "rare.pev.gz", RARE_KEY, 80)),
        (".pev.zst rare R=80", *keydist(big, "rare.pev.zst", RARE_KEY, 80)),
        ("10 MB .pev.gz A R=3", *keydist(small, "s.pev.gz", "A", 3)),
        ("10 MB .pev.zst A R=3", *keydist(small, "s.pev.zst", "A", 3)),
        ("10 MB .bed.gz A", *keydist(small, "s.bed.gz", "A", 3)),
        (".bed.gz A", *keydist(big, "a.bed.gz", "A", 3)),
    ]
    best = {name: (float("inf"), 0) for name, _, _ in cases}
    for _ in range(runs):
        for name, argv, answers in cases:
            # Each case starts with nothing of the last one's left to write back: these reports
            # are a GB or more, and the kernel's write-back of one would slow the next.
            os.sync()
            seconds, rss = timed(argv, answers)
            best[name] = (min(best[name][0], seconds), max(best[name][1], rss))
    print(f"reports of {big}, best of {runs} alternating runs, 2 threads")
    for name, _, _ in cases:
        seconds, rss = best[name]
        memory = f"{rss / 1024:7.1f} MiB" if "of it" not in name else ""
        print(f"{name:24} {seconds:8.3f} s {memory}")

    def size(name):
        return os.path.getsize(report(name))

    t = {name: value[0] for name, value in best.items()}
    checks = [
        (".pev.gz time / (plain + bgzip)", t[".pev.gz A R=3"] / (t["plain A R=3"] + t["bgzip -@2 of it"]), 0.4),
        (".pev.gz size / bgzip's", size("a.pev.gz") / size("a.bgzip.gz"), 1.35),
        (".pev.zst time / (plain + zstd -3)", t[".pev.zst A R=3"] / (t["plain A R=3"] + t["zstd -T2 -3 of it"]), 0.7),
        (".pev.zst size / zstd -3's", size("a.pev.zst") / size("a.zstd3.zst"), 1.1),
        (".pev.gz rare / plain rare", t[".pev.gz rare R=80"] / t["plain rare R=80"], 1.05),
        (".pev.zst rare / plain rare", t[".pev.zst rare R=80"] / t["plain rare R=80"], 1.05),
        (".bed / plain PEV, key A", t[".bed A"] / t["plain A R=3"], 1.2),
    ]
    missed = 0
    for name, ratio, most in checks:
        met = ratio <= most
        missed += not met
        print(f"{name:36} {ratio:6.2f} (target: at most {most}) {'MET' if met else 'MISSED'}")
    for name, (_, rss) in best.items():
        if "of it" in name:
            continue
        met = rss / 1024 <= MOST_MIB
        missed += not met
        if not met:
            print(f"{name}: peak {rss / 1024:.1f} MiB (target: at most {MOST_MIB}) MISSED")
    print(f"peak memory of every keydist case at most {MOST_MIB} MiB: "
          f"{'MET' if all(rss / 1024 <= MOST_MIB for n, (_, rss) in best.items() if 'of it' not in n) else 'MISSED'}")
    return 1 if missed else 0
