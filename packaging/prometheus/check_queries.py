#!/usr/bin/env python3
"""Checks the spool's alert rules and dashboard against the metrics that a spool really writes.

usage: check_queries.py METRICS_FILE

Every tarvek_spool_* name that tarvek-spool-alerts.yml or tarvek-spool-dashboard.json asks for
must be in METRICS_FILE (a metrics file that tarvek-spool wrote), so that a renamed metric cannot
leave an alert or a panel silently empty; and every query of the dashboard must be PromQL that
promtool accepts (its variables replaced by values, each query checked as a recording rule).
"""
import json
import pathlib
import re
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
NAME = re.compile(r"\btarvek_spool_[a-z_]+\b")


def main():
    metrics_text = pathlib.Path(sys.argv[1]).read_text()
    written = {line.split("{")[0].split(" ")[0]
               for line in metrics_text.splitlines() if line and not line.startswith("#")}
    dashboard = json.loads((HERE / "tarvek-spool-dashboard.json").read_text())
    queries = [target["expr"] for panel in dashboard["panels"] for target in panel["targets"]]
    rules = (HERE / "tarvek-spool-alerts.yml").read_text()
    problems = []
    for where, text in [("tarvek-spool-alerts.yml", rules)] + [
            ("tarvek-spool-dashboard.json", query) for query in queries]:
        for name in NAME.findall(text):
            if name not in written:
                problems.append(f"{where}: {name} is not a metric that tarvek-spool writes")
    with tempfile.NamedTemporaryFile("w", suffix=".yml") as recording:
        recording.write("groups:\n  - name: dashboard\n    rules:\n")
        for number, query in enumerate(queries):
            query = query.replace("$__rate_interval", "5m").replace("$instance", ".*")
            recording.write(f"      - record: dashboard_query_{number}\n")
            recording.write(f"        expr: {json.dumps(query)}\n")
        recording.flush()
        checked = subprocess.run(["promtool", "check", "rules", recording.name],
                                 capture_output=True, text=True)
        if checked.returncode != 0:
            problems.append("a query of the dashboard is no PromQL:\n" + checked.stdout +
                            checked.stderr)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
