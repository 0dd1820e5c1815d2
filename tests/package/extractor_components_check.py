"""An installation's extractor is complete: asked as the program asks its extractor host, yt-dlp
reports yt-dlp-ejs, a JavaScript runtime that runs a tiny script started as yt-dlp starts it, and
curl_cffi among its request handlers.

Run: extractor_components_check.py [--runtime-found] PYTHON HOSTS_FOLDER [LAUNCHER...]
(PYTHON and the hosts as the installation has them; LAUNCHER, such as wine, comes first). With
--runtime-found the runtime must be found and tell its version, and what its script did is only
reported: Deno's V8 cannot run under Wine 8.
"""
import json
import subprocess
import sys


def main(*arguments):
    found_only = arguments[0] == "--runtime-found"
    python, hosts, *launcher = arguments[1:] if found_only else arguments
    host = subprocess.Popen([*launcher, python, "-u", f"{hosts}/extractor_host.py"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, encoding="utf-8")
    host.stdin.write(json.dumps({"op": "components", "probe": True}) + "\n")
    host.stdin.flush()
    answer = json.loads(host.stdout.readline() or "{}")
    host.stdin.close()
    host.wait(timeout=60)
    runtime = answer.get("runtime") or {}
    probe = runtime.get("probe") or {}
    faults = []
    if not answer.get("ok"):
        faults.append(f"no components answer: {answer}")
    if not answer.get("yt_dlp_ejs"):
        faults.append("yt-dlp-ejs (YouTube's challenge solver) is missing")
    if runtime.get("name") != "deno":
        faults.append(f"yt-dlp finds no Deno runtime: {runtime}")
    elif not runtime.get("version"):
        faults.append(f"Deno tells no version: {runtime}")
    elif not probe.get("ok") and not found_only:
        faults.append(f"Deno does not run a script as yt-dlp starts it: {probe.get('output')}")
    if "curl_cffi" not in answer.get("request_handlers", []):
        faults.append(f"no browser impersonation (curl_cffi): {answer.get('request_handlers')}")
    for fault in faults:
        print(fault)
    if not faults:
        ran = (f"ran {probe.get('output')}" if probe.get("ok")
               else f"found, but ran no script here: {(probe.get('output') or '').strip().splitlines()[:1]}")
        print(f"extractor complete: yt-dlp {answer['yt_dlp']}, yt-dlp-ejs {answer['yt_dlp_ejs']}, "
              f"deno {runtime.get('version')} ({ran}), handlers {answer['request_handlers']}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
