#!/usr/bin/env python3
"""Draws the benchmark's results as a bar chart: per workload, TextCodecs beside each
peer, as the ratio of its speed to memcpy's on the same machine.

    tools/bench-chart.py [RESULTS_JSON [PNG]]   # build/bench/results.json -> docs/benchmark.png

Needs matplotlib; installs Debian's python3-matplotlib with apt-get when missing.
"""
import json
import os
import subprocess
import sys

SYSTEM_PYTHON = "/usr/bin/python3"


def import_matplotlib():
    try:
        import matplotlib
    except ImportError:
        if os.environ.get("TEXTCODECS_CHART_REEXEC"):
            sys.exit("bench-chart: matplotlib is still missing after installing python3-matplotlib")
        system_has_it = os.path.exists(SYSTEM_PYTHON) and subprocess.run(
            [SYSTEM_PYTHON, "-c", "import matplotlib"], stderr=subprocess.DEVNULL).returncode == 0
        if not system_has_it:
            print("bench-chart: installing python3-matplotlib", file=sys.stderr)
            sudo = [] if os.geteuid() == 0 else ["sudo"]
            subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True, stdout=subprocess.DEVNULL)
            subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "python3-matplotlib"], check=True,
                           stdout=subprocess.DEVNULL, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        os.execve(SYSTEM_PYTHON, [SYSTEM_PYTHON] + sys.argv, dict(os.environ, TEXTCODECS_CHART_REEXEC="1"))
    matplotlib.use("Agg")
    import matplotlib.pyplot as pyplot
    return pyplot


def grouped(rows):
    """Workloads in the order they first appear, each with TextCodecs first, then its peers."""
    workloads = {}
    for row in rows:
        workloads.setdefault(row["workload"], []).append(row)
    for bars in workloads.values():
        bars.sort(key=lambda row: row["implementation"] != "TextCodecs")
    return workloads


def draw(results, png):
    pyplot = import_matplotlib()
    workloads = grouped(results["rows"])
    implementations = []
    for bars in workloads.values():
        for row in bars:
            if row["implementation"] not in implementations:
                implementations.append(row["implementation"])
    colours = {name: ("#1f6fb4" if name == "TextCodecs" else pyplot.cm.Greys(0.35 + 0.4 * i / max(1, len(implementations))))
               for i, name in enumerate(implementations)}

    height = 0.8
    labels, positions = [], []
    figure, axes = pyplot.subplots(figsize=(10, 0.5 + 0.32 * len(results["rows"]) + 0.25 * len(workloads)))
    y = 0.6
    shown = set()
    for workload, bars in workloads.items():
        for row in bars:
            name = row["implementation"]
            axes.barh(y, row["ratio_to_memcpy"], height=height, color=colours[name],
                      label=None if name in shown else name)
            shown.add(name)
            axes.text(row["ratio_to_memcpy"], y, f' {row["ratio_to_memcpy"]:.2f} ({row["mb_per_s"]:.0f} MB/s)',
                      va="center", fontsize=7)
            labels.append(name)
            positions.append(y)
            y += 1
        axes.text(0, y - len(bars) - 0.45, workload, fontsize=8, fontweight="bold", va="bottom")
        y += 0.8
    axes.set_yticks(positions, labels, fontsize=7)
    axes.invert_yaxis()
    axes.set_xlabel("speed as a share of memcpy's (higher is faster)")
    axes.set_title(f'TextCodecs and its peers, {results.get("machine", "")}, {results.get("date", "")}', fontsize=9)
    axes.legend(fontsize=7, loc="lower right")
    axes.margins(x=0.25)
    figure.tight_layout()
    figure.savefig(png, dpi=130)
    print(f"bench-chart: wrote {png}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    source = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "bench", "results.json")
    png = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "docs", "benchmark.png")
    with open(source) as file:
        results = json.load(file)
    if not results.get("rows"):
        sys.exit(f"bench-chart: {source} holds no rows")
    os.makedirs(os.path.dirname(os.path.abspath(png)), exist_ok=True)
    draw(results, png)


if __name__ == "__main__":
    main()
