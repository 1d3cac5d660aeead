#!/usr/bin/env python3
"""make bench: speed and memory of surgecast on generated cases, against the
straightforward serial version recorded in bench/baseline-commit.

For each case (an 896 x 896 bay with its shore wetting and drying under the
storm, and a 600 x 300 study grid at 50 m), a few hundred steps:
  - ns per cell-step in the time loop, in total and per phase, for 1 thread
    and for all hardware threads (in-process timer, surgecast-bench run);
  - the time loop on 1 thread in each lane width of the sweeps the processor
    runs (SURGECAST_LANES = 1, 4, 8, 16);
  - the whole process (reading, loop, tables) of surgecast with 1 thread and
    with the default threads, and of the baseline, side by side (best of
    PROCESS_REPEATS alternating runs), and the ratios;
  - peak resident memory of each process;
  - the bandwidth the loop makes with the bytes the design moves per
    cell-step, against a triad measured in a separate process;
  - the share of the processors' time a virtual machine's host took for
    others while each ran (steal).
The 896 x 896 outputs of surgecast and the baseline are compared byte for
byte.

Then the ensemble: as many one-thread runs of the 600 x 300 case at once as
the processors the benchmark may run on, of surgecast and of the baseline in
turn, the best of ENSEMBLE_REPEATS alternating rounds of each (the host's
other load varies from one round to the next); total cell-steps per second
of each and the ratio.

Then the busy machine: the example bay (examples/bay, a whole run) and the
896 x 896 case, each with the default threads and with one thread, alone
and with as many CPU-bound processes beside it as the processors it may run
on (started and stopped here, by pid). Whole-process wall times, the best of
BUSY_REPEATS alternating runs, and their ratios.

Then the cost of a checkpoint (--checkpoint-every) of the 896 x 896 case:
its bytes and the seconds to write it (flushed to the disk) and to read and
check it, after one step.

Prints a table and writes results.json into the build directory (build/bench/),
outside the tracked tree. bench/reference-results.json is the committed
measurement that docs/performance.md quotes; the benchmark never rewrites it.
JOBS sets the parallel jobs of the baseline's build (default: all processors).
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, os.environ.get("BUILD", "build"))
WORK = os.path.join(BUILD, "bench")
# Bytes one cell-step reads and writes in this design, counted pass by pass
# (docs/performance.md, "Where the time goes").
BYTES_PER_CELL_STEP = 79

# Targets printed next to the measured values.
TARGET_BYTES = 100              # bytes per cell-step, counted
TARGET_FLOOR = 1.5              # time loop within this many times its memory-bandwidth floor
TARGET_SPEEDUP_1 = 8            # 896 x 896 whole process against the baseline, one thread
TARGET_SPEEDUP_ALL = 30         # ... all threads
TARGET_ENSEMBLE = 8             # fifteen one-thread runs of 600 x 300 at once, throughput against the baseline's
TARGET_LARGE = 1.25             # 4096 x 4096 ns per cell-step against 896 x 896's, all threads

# The scaling table: square grids, ns per cell-step and peak memory on one
# thread and on all. Grids beyond 896 run with the large-grid option, for
# fewer steps (they take a while to set up and to write their tables).
SCALING_SIZES = (128, 256, 512, 896, 4096)
SCALING_STEPS = 101
SCALING_STEPS_LARGE = 20
MAX_CELLS = 896

CASES = [
    # name, generator arguments, last series time (min): 300 steps
    ("bay 896 x 896", ["--im", "896", "--jm", "896", "--dt", "0.5", "--hours", "1", "--closest-hour", "0"], 2.5),
    ("study 600 x 300", ["--im", "600", "--jm", "300", "--dt", "1", "--hours", "1", "--closest-hour", "0"], 5.0),
]


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def build_baseline():
    commit = open(os.path.join(ROOT, "bench", "baseline-commit")).read().split()[0]
    src = os.path.join(WORK, "baseline-src")
    if not os.path.isdir(src):
        sh(["git", "-C", ROOT, "worktree", "prune"])
        sh(["git", "-C", ROOT, "worktree", "add", "--detach", "--force", src, commit], stdout=subprocess.DEVNULL)
    else:
        sh(["git", "-C", src, "checkout", "--quiet", "--detach", commit])
    bdir = os.path.join(WORK, "baseline-build")
    sh(["cmake", "-S", src, "-B", bdir, "-DCMAKE_BUILD_TYPE=Release"], stdout=subprocess.DEVNULL)
    sh(["cmake", "--build", bdir, "-j", os.environ.get("JOBS") or str(os.cpu_count()), "--target", "surgecast"],
       stdout=subprocess.DEVNULL)
    return commit, os.path.join(bdir, "surgecast")


def make_case(name, args, last_time):
    d = os.path.join(WORK, name.split()[0] + "-" + args[1])
    if os.path.isdir(d):
        shutil.rmtree(d)
    sh([sys.executable, os.path.join(ROOT, "examples", "bay", "make_case.py"), *args, "--out", d],
       stdout=subprocess.DEVNULL)
    with open(os.path.join(d, "e_mon.out"), "w") as f:
        f.write(f"0 0\n{last_time} 0.2\n")
    return d


def copy_case(src, d):
    """The five input files of the case in src, in a fresh d with an empty output/."""
    if os.path.isdir(d):
        shutil.rmtree(d)
    os.makedirs(os.path.join(d, "output"))
    for n in ("card.dat", "map.dat", "depth.txt", "TyphoonTrack.dat", "e_mon.out"):
        shutil.copy(os.path.join(src, n), d)
    return d


def fresh_copy(case, tag):
    return copy_case(case, case + "." + tag)


def timed_process(cmd, cwd, env=None):
    """Wall time and peak RSS (KiB) of one child process."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{cmd[0]} failed in {cwd}")
    return elapsed, usage.ru_maxrss


def env_threads(n):
    e = dict(os.environ)
    e["OMP_NUM_THREADS"] = str(n)
    return e


LANE_WIDTHS = (1, 4, 8, 16)


def processor_times():
    """The processors' times so far, all of them together (/proc/stat: user,
    nice, system, idle, iowait, irq, softirq, steal), or None."""
    try:
        with open("/proc/stat") as f:
            fields = f.readline().split()
    except OSError:
        return None
    if len(fields) < 9 or fields[0] != "cpu":
        return None
    return [int(x) for x in fields[1:9]]


def stolen_share(before, after):
    """The share of the processors' time between two readings that a
    virtual machine's host gave to others (steal), or None."""
    if before is None or after is None:
        return None
    d = [b - a for a, b in zip(before, after)]
    return d[7] / sum(d) if sum(d) > 0 else None


def harness(case, threads, lanes=None, large_grid=False):
    """One in-process run; threads None: the program's own choice (the team
    tuner on)."""
    env = env_default() if threads is None else env_threads(threads)
    if lanes is not None:
        env["SURGECAST_LANES"] = str(lanes)
    before = processor_times()
    out = subprocess.run([os.path.join(BUILD, "surgecast-bench"), "run", case] + (["--large-grid"] if large_grid else []),
                         env=env, check=True, capture_output=True, text=True).stdout
    h = json.loads(out)
    h["stolen_share"] = stolen_share(before, processor_times())
    return h


def triad(threads):
    out = subprocess.run([os.path.join(BUILD, "surgecast-bench"), "triad"], env=env_threads(threads), check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)["triad_gb_s"]


BUSY_REPEATS = 3
PROCESS_REPEATS = 3
ENSEMBLE_REPEATS = 3


def env_default():
    """The environment of a user who chose nothing about threads."""
    e = dict(os.environ)
    for k in ("OMP_NUM_THREADS", "OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "SURGECAST_PARALLEL_MIN_CELLS"):
        e.pop(k, None)
    return e


def start_hogs(n):
    """n CPU-bound processes; stop_hogs ends them by pid."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(n)]


def stop_hogs(hogs):
    for p in hogs:
        p.kill()
    for p in hogs:
        p.wait()


def load_average():
    return float(open("/proc/loadavg").read().split()[0])


def busy_machine(cases):
    """Wall time of surgecast on each case with the default threads and one
    thread, alone and beside as many spinning processes as processors."""
    cpus = len(os.sched_getaffinity(0))
    exe = os.path.join(BUILD, "surgecast")
    runs = {"default threads": env_default(), "1 thread": {**env_default(), "OMP_NUM_THREADS": "1"}}
    out = {"hogs": cpus, "cases": []}
    for name, case in cases:
        entry = {"case": name}
        for busy in (False, True):
            best = {k: float("inf") for k in runs}
            loads = []
            hogs = start_hogs(cpus) if busy else []
            try:
                time.sleep(0.5 if busy else 0)
                for rep in range(BUSY_REPEATS):
                    # Alternating which goes first, so that neither always follows the copy of the case.
                    order = list(runs.items())
                    for label, env in (order if rep % 2 == 0 else order[::-1]):
                        d = fresh_copy(case, "busy")
                        s, _ = timed_process([exe], d, env)
                        best[label] = min(best[label], s)
                        loads.append(load_average())
            finally:
                stop_hogs(hogs)
            entry["busy" if busy else "alone"] = {**best, "load_average": [min(loads), max(loads)]}
        a, b = entry["alone"], entry["busy"]
        entry["ratios"] = {
            "busy: default / 1 thread": b["default threads"] / b["1 thread"],
            "alone: default / 1 thread": a["default threads"] / a["1 thread"],
            "default: busy / alone": b["default threads"] / a["default threads"],
        }
        out["cases"].append(entry)
    return out


def output_digest(case):
    """SHA-256 of each result the run wrote into the case's output directory:
    the tables and the snapshots (not the run record, which names the run)."""
    out = os.path.join(case, "output")
    return {n: hashlib.sha256(open(os.path.join(out, n), "rb").read()).hexdigest() for n in sorted(os.listdir(out))
            if n.endswith((".csv", ".dat"))}


def scaling(threads_all, sizes=SCALING_SIZES):
    """ns per cell-step and peak memory of the time loop on square grids."""
    rows = []
    for n in sizes:
        large = n > MAX_CELLS
        steps = SCALING_STEPS_LARGE if large else SCALING_STEPS
        # The cells shrink with the grid (the bay keeps its size): beyond 896 the
        # step shrinks with them to stay stable, and the series ends half a step
        # past the last one so that rounding keeps the step count.
        dt = 0.1 if large else 0.5
        last = ((steps - 1) * dt + (dt / 2 if large else 0)) / 60.0
        case = make_case(f"square {n}", ["--im", str(n), "--jm", str(n), "--dt", str(dt), "--hours", "1",
                                          "--closest-hour", "0"], last)
        row = {"size": n, "run": True, "large_grid": large}
        tables = []
        for t in (1, threads_all, None):
            h = harness(case, t, large_grid=large)
            tables.append(output_digest(case))
            row[f"threads_{t or 'default'}"] = {"ns_per_cell_step": h["ns_per_cell_step"],
                                                "peak_rss_mb": h["peak_rss_kb"] / 1024, "steps": h["steps"]}
        if large:
            # And in the scalar lane: every lane width gives the same results.
            harness(case, threads_all, lanes=1, large_grid=True)
            tables.append(output_digest(case))
        row["outputs_identical"] = all(t == tables[0] for t in tables)
        rows.append(row)
        shutil.rmtree(case)
    return rows


def print_scaling(rows, threads_all):
    print(f"\nScaling: square grids, {SCALING_STEPS} steps ({SCALING_STEPS_LARGE} beyond {MAX_CELLS}, with "
          f"--large-grid), time loop ns per cell-step and peak memory; default: the program's own threads, "
          f"the team tuned")
    print(f"  {'grid':>12s}{'1 thread':>12s}{'MB':>8s}{str(threads_all) + ' threads':>12s}{'MB':>8s}"
          f"{'default':>10s}{'MB':>8s}")
    ref = next((r for r in rows if r["size"] == 896 and r["run"]), None)
    for r in rows:
        one, many, tuned = r["threads_1"], r[f"threads_{threads_all}"], r["threads_default"]
        target = ""
        if r.get("large_grid") and ref:
            ratio = many["ns_per_cell_step"] / ref[f"threads_{threads_all}"]["ns_per_cell_step"]
            tuned_ratio = tuned["ns_per_cell_step"] / ref["threads_default"]["ns_per_cell_step"]
            target = (f"   {ratio:.2f}x of 896 x 896 on {threads_all} threads, {tuned_ratio:.2f}x on the default "
                      f"(target: within {TARGET_LARGE}x)")
        same = ""
        if r.get("large_grid"):
            same = "   outputs " + ("identical" if r["outputs_identical"] else "DIFFER") + " across threads and lanes"
        elif not r["outputs_identical"]:
            same = "   outputs DIFFER across threads"
        print(f"  {str(r['size']) + ' x ' + str(r['size']):>12s}{one['ns_per_cell_step']:12.2f}{one['peak_rss_mb']:8.0f}"
              f"{many['ns_per_cell_step']:12.2f}{many['peak_rss_mb']:8.0f}"
              f"{tuned['ns_per_cell_step']:10.2f}{tuned['peak_rss_mb']:8.0f}{target}{same}")


def print_busy(r):
    print(f"\nBusy machine: {r['hogs']} CPU-bound processes beside the run; whole process, seconds "
          f"(best of {BUSY_REPEATS})")
    print(f"  {'':18s}{'----- alone -----':>22s}{'----- busy ------':>22s}")
    print(f"  {'':18s}{'default':>11s}{'1 thread':>11s}{'default':>11s}{'1 thread':>11s}")
    for c in r["cases"]:
        a, b, q = c["alone"], c["busy"], c["ratios"]
        print(f"  {c['case']:18s}{a['default threads']:11.2f}{a['1 thread']:11.2f}{b['default threads']:11.2f}"
              f"{b['1 thread']:11.2f}   busy default/1: {q['busy: default / 1 thread']:.2f} (target <= 1.5), "
              f"alone default/1: {q['alone: default / 1 thread']:.2f} (<= 1), "
              f"default busy/alone: {q['default: busy / alone']:.2f}")
        print(f"  {'':18s}load average alone {a['load_average'][0]:.1f}-{a['load_average'][1]:.1f}, "
              f"busy {b['load_average'][0]:.1f}-{b['load_average'][1]:.1f}")


def ensemble(case, steps, cells, baseline):
    """As many one-thread runs of `case` at once as processors: total
    cell-steps per second of surgecast and of the baseline."""
    cpus = len(os.sched_getaffinity(0))
    out = {"members": cpus, "repeats": ENSEMBLE_REPEATS}
    programs = (("surgecast", os.path.join(BUILD, "surgecast")), ("baseline", baseline))
    rounds = {key: [] for key, _ in programs}
    stolen = {key: [] for key, _ in programs}
    for rep in range(ENSEMBLE_REPEATS):
        for key, exe in (programs if rep % 2 == 0 else programs[::-1]):
            dirs = [fresh_copy(case, f"member{n}") for n in range(cpus)]
            before = processor_times()
            t0 = time.perf_counter()
            procs = [subprocess.Popen([exe], cwd=d, env=env_threads(1), stdout=subprocess.DEVNULL) for d in dirs]
            codes = [p.wait() for p in procs]
            rounds[key].append(time.perf_counter() - t0)
            stolen[key].append(stolen_share(before, processor_times()))
            if any(codes):
                raise SystemExit(f"{exe} failed in the ensemble")
            for d in dirs:
                shutil.rmtree(d)
    for key, _ in programs:
        best = min(rounds[key])
        out[key] = {"seconds": best, "rounds": rounds[key], "cell_steps_per_s": cpus * steps * cells / best,
                    "stolen_share": stolen[key][rounds[key].index(best)], "stolen_shares": stolen[key]}
    out["ratio"] = out["surgecast"]["cell_steps_per_s"] / out["baseline"]["cell_steps_per_s"]
    return out


def print_ensemble(e, name):
    print(f"\nEnsemble: {e['members']} one-thread runs of the {name} case at once "
          f"(best of {e.get('repeats', 1)} alternating rounds)")
    for key in ("surgecast", "baseline"):
        print(f"  {key:10s}{e[key]['seconds']:8.2f} s  {e[key]['cell_steps_per_s'] / 1e6:9.1f} M cell-steps/s"
              f"{stolen_note(e[key].get('stolen_share'))}")
    print(f"  throughput ratio {e['ratio']:.2f}x (target >= {TARGET_ENSEMBLE})")


def example_bay():
    return copy_case(os.path.join(ROOT, "examples", "bay"), os.path.join(WORK, "example-bay"))


def same_outputs(a, b):
    # The run record (clock times, inputs' hashes) is written beside the
    # results, and only by this version.
    def results(d):
        return sorted(n for n in os.listdir(os.path.join(d, "output")) if n != "run.json")
    names = results(a)
    if names != results(b):
        return False
    for n in names:
        with open(os.path.join(a, "output", n), "rb") as x, open(os.path.join(b, "output", n), "rb") as y:
            if x.read() != y.read():
                return False
    return True


def main():
    os.makedirs(WORK, exist_ok=True)
    threads_all = os.cpu_count()
    commit, baseline = build_baseline()
    bw = {1: triad(1), threads_all: triad(threads_all)}
    results = {"machine": {"threads": threads_all, "triad_gb_s": {str(k): v for k, v in bw.items()}},
               "baseline_commit": commit, "bytes_per_cell_step": BYTES_PER_CELL_STEP, "cases": []}
    case_dirs = []
    for name, args, last in CASES:
        case = make_case(name, args, last)
        case_dirs.append((name, case))
        entry = {"case": name}
        for t in (1, threads_all, None):
            h = harness(case, t)
            gbs = BYTES_PER_CELL_STEP / h["ns_per_cell_step"]
            entry[f"threads_{t or 'default'}"] = {**h, "bandwidth_gb_s": gbs,
                                                  "share_of_triad": gbs / bw[t or threads_all]}
        # Each lane width on one thread; a width the processor lacks runs
        # narrower and is left out.
        entry["lanes_1_thread"] = {}
        for w in LANE_WIDTHS:
            h = harness(case, 1, w)
            if h["lanes"] == w:
                entry["lanes_1_thread"][str(w)] = h
        cells = int(args[1]) * int(args[3])
        steps = entry["threads_1"]["steps"]
        best = {"ours_1": (float("inf"), 0), "ours_default": (float("inf"), 0), "base": (float("inf"), 0)}
        identical = True
        for rep in range(PROCESS_REPEATS):
            # Alternating, so that neither always runs first on a warm cache.
            order = [("ours_1", [os.path.join(BUILD, "surgecast")], env_threads(1)),
                     ("ours_default", [os.path.join(BUILD, "surgecast")], env_default()),
                     ("base", [baseline], env_default())]
            for key, cmd, env in (order if rep % 2 == 0 else order[::-1]):
                d = fresh_copy(case, key)
                s_kb = timed_process(cmd, d, env)
                if s_kb[0] < best[key][0]:
                    best[key] = s_kb
            identical = identical and same_outputs(case + ".ours_1", case + ".base") \
                and same_outputs(case + ".ours_default", case + ".base")
        cell_steps = cells * steps
        (ours_s, ours_kb), (all_s, all_kb), (base_s, base_kb) = best["ours_1"], best["ours_default"], best["base"]
        entry["process"] = {
            "repeats": PROCESS_REPEATS,
            "surgecast_1_thread_ns_per_cell_step": ours_s * 1e9 / cell_steps,
            "surgecast_default_threads_ns_per_cell_step": all_s * 1e9 / cell_steps,
            "baseline_ns_per_cell_step": base_s * 1e9 / cell_steps,
            "speedup_1_thread": base_s / ours_s,
            "speedup_default_threads": base_s / all_s,
            # The time loop alone on all threads against the baseline's whole process.
            "speedup_time_loop_all_threads": base_s * 1e9 / cell_steps / entry[f"threads_{threads_all}"]["ns_per_cell_step"],
            "surgecast_peak_rss_mb": ours_kb / 1024, "surgecast_default_peak_rss_mb": all_kb / 1024,
            "baseline_peak_rss_mb": base_kb / 1024,
            "memory_ratio": ours_kb / base_kb,
            "outputs_identical": identical,
        }
        results["cases"].append(entry)
    study = results["cases"][1]
    results["ensemble"] = ensemble(case_dirs[1][1], study["threads_1"]["steps"], 600 * 300, baseline)
    results["busy_machine"] = busy_machine([("example bay", example_bay()), case_dirs[0]])
    results["checkpoint"] = checkpoint_cost(fresh_copy(case_dirs[0][1], "checkpoint"))
    results["scaling"] = scaling(threads_all)
    with open(os.path.join(WORK, "results.json"), "w") as f:
        json.dump(results, f, indent=2)
    print_table(results)
    print_ensemble(results["ensemble"], CASES[1][0])
    print_busy(results["busy_machine"])
    print_scaling(results["scaling"], threads_all)
    print_checkpoint(results["checkpoint"])


def checkpoint_cost(case):
    out = subprocess.run([os.path.join(BUILD, "surgecast-bench"), "checkpoint", case], env=env_default(),
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def print_checkpoint(c):
    print(f"\ncheckpoint of {c['im']} x {c['jm']}: {c['bytes']} bytes ({c['bytes'] / 2**20:.1f} MiB), "
          f"written in {c['write_s']:.3f} s, read and checked in {c['read_s']:.3f} s")


def stolen_note(share):
    """What the host took, where it took any."""
    return f"  (the host took {share:.0%} of the processors' time)" if share else ""


def print_table(r):
    tall = r["machine"]["threads"]
    print(f"triad: {r['machine']['triad_gb_s']['1']:.1f} GB/s on 1 thread, "
          f"{r['machine']['triad_gb_s'][str(tall)]:.1f} GB/s on {tall}; "
          f"{r['bytes_per_cell_step']} bytes moved per cell-step, counted (target <= {TARGET_BYTES}); "
          f"baseline {r['baseline_commit'][:10]}")
    phases = list(r["cases"][0]["threads_1"]["phases"].keys())
    for c in r["cases"]:
        print(f"\n{c['case']}, {c['threads_1']['steps']} steps, ns per cell-step")
        one, many, tuned = c["threads_1"], c[f"threads_{tall}"], c["threads_default"]
        print(f"  {'':28s}{'1 thread':>12s}{str(tall) + ' threads':>12s}{'default':>12s}  (default: up to "
              f"{tuned['threads']} threads, the team tuned; it ended on {tuned.get('team', '?')})")
        print(f"  {'time loop':28s}{one['ns_per_cell_step']:12.2f}{many['ns_per_cell_step']:12.2f}"
              f"{tuned['ns_per_cell_step']:12.2f}")
        for p in phases:
            print(f"    {p:26s}{one['phases'][p]:12.2f}{many['phases'][p]:12.2f}{tuned['phases'][p]:12.2f}")
        print(f"  {'bandwidth GB/s':28s}{one['bandwidth_gb_s']:12.2f}{many['bandwidth_gb_s']:12.2f}"
              f"{tuned['bandwidth_gb_s']:12.2f}")
        print(f"  {'share of triad':28s}{one['share_of_triad']:12.0%}{many['share_of_triad']:12.0%}"
              f"{tuned['share_of_triad']:12.0%}")
        print(f"  {'peak memory MB':28s}{one['peak_rss_kb'] / 1024:12.1f}{many['peak_rss_kb'] / 1024:12.1f}"
              f"{tuned['peak_rss_kb'] / 1024:12.1f}")
        if any(h.get("stolen_share") for h in (one, many, tuned)):
            print(f"  {'taken by the host (steal)':28s}" +
                  "".join(f"{h['stolen_share']:12.0%}" if h.get("stolen_share") is not None else f"{'':12s}"
                          for h in (one, many, tuned)))
        widths = c.get("lanes_1_thread", {})
        if widths:
            print(f"  1 thread by lane width (widest: {one.get('lanes', '?')}): time loop / x sweep / y sweep")
            for w, h in widths.items():
                print(f"    {w + ' lanes':26s}{h['ns_per_cell_step']:8.2f} /{h['phases']['x sweep']:6.2f} /"
                      f"{h['phases']['y sweep']:6.2f}")
        p = c["process"]
        print(f"  whole process (best of {p['repeats']}): baseline {p['baseline_ns_per_cell_step']:.2f} ns; "
              f"surgecast 1 thread {p['surgecast_1_thread_ns_per_cell_step']:.2f} ns, "
              f"{p['speedup_1_thread']:.2f}x (target >= {TARGET_SPEEDUP_1}); "
              f"default threads {p['surgecast_default_threads_ns_per_cell_step']:.2f} ns, "
              f"{p['speedup_default_threads']:.2f}x (target >= {TARGET_SPEEDUP_ALL}; time loop alone "
              f"{p['speedup_time_loop_all_threads']:.1f}x)")
        print(f"  peak memory: surgecast {p['surgecast_peak_rss_mb']:.0f} MB on 1 thread, "
              f"{p['surgecast_default_peak_rss_mb']:.0f} MB on the default threads (target <= 130 for 896 x 896), "
              f"baseline {p['baseline_peak_rss_mb']:.0f} MB; outputs {'identical' if p['outputs_identical'] else 'DIFFERENT'}")
        for t, run, label in ((1, one, "1 thread"), (tall, many, f"{tall} threads"), (tall, tuned, "the default threads")):
            floor = r["bytes_per_cell_step"] / r["machine"]["triad_gb_s"][str(t)]
            print(f"  memory-bandwidth floor on {label}: {floor:.2f} ns per cell-step "
                  f"({run['ns_per_cell_step'] / floor:.1f}x of it spent, target <= {TARGET_FLOOR})")


if __name__ == "__main__":
    if sys.argv[1:2] == ["scaling"]:
        # Only the scaling table, for the sizes given (default: all of them).
        os.makedirs(WORK, exist_ok=True)
        sizes = tuple(int(a) for a in sys.argv[2:]) or SCALING_SIZES
        print_scaling(scaling(os.cpu_count(), sizes), os.cpu_count())
    elif sys.argv[1:2] == ["ensemble"]:
        # Only the ensemble (after a full run has built the baseline).
        os.makedirs(WORK, exist_ok=True)
        _, baseline = build_baseline()
        name, args, last = CASES[1]
        study = make_case(name, args, last)
        print_ensemble(ensemble(study, harness(study, 1)["steps"], 600 * 300, baseline), name)
    else:
        main()
