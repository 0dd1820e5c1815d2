"""serinota-batch on a real single-node Slurm cluster that this test starts and stops.

    python slurm_batch_check.py SERINOTA_BATCH VIDEO_SITE_SCRIPT

munged, slurmctld and slurmd from Debian's packages run directly (no systemd), everything under
one temporary folder. The node declares more CPUs than the batch's throttle (%2), so the throttle
is what limits. A batch of six jobs (site subtitles, a feed of two videos, a local Indonesian clip
through Whisper, a bad link) runs as one array; the mended link runs alone when resubmitted; a
task cancelled with scancel leaves no partial file and no process; after the stop nothing of
Slurm, munge or the jobs remains. Exits 77 (skipped) when not run as root, which slurmd needs.
"""
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from whisper_models import base_model  # noqa: E402

BATCH, SITE_SCRIPT = sys.argv[1], sys.argv[2]
PYTHON = sys.executable
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, flush=True)


def wait_for(ready, what, seconds=180):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if ready():
            return True
        time.sleep(0.2)
    raise AssertionError("gave up waiting for " + what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def processes():
    """Every process as (pid, command line): for the cluster's own daemons, which only this check starts."""
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit() and int(name) != os.getpid():
            try:
                with open(f"/proc/{name}/cmdline", "rb") as f:
                    found.append((int(name), f.read().replace(b"\0", b" ").decode(errors="replace")))
            except OSError:
                pass
    return found


MARK = "SERINOTA_TEST_MARK"


def processes_marked(value):
    """Every process carrying MARK=value in its environment: what this check started, through
    Slurm too (sbatch hands the environment to the tasks), and nothing another Serinota runs."""
    wanted = f"{MARK}={value}".encode()
    found = set()
    for name in os.listdir("/proc"):
        if name.isdigit() and int(name) != os.getpid():
            try:
                with open(f"/proc/{name}/environ", "rb") as f:
                    if wanted in f.read().split(b"\0"):
                        found.add(int(name))
            except OSError:
                pass
    return found


def daemon_pids():
    names = ("slurmctld", "slurmd", "slurmstepd", "munged")
    return {pid for pid, line in processes() if os.path.basename(line.split(" ")[0]) in names}


class Cluster:
    def __init__(self, root):
        self.root = root
        self.env = dict(os.environ, SLURM_CONF=os.path.join(root, "slurm.conf"))

    def start(self):
        os.chmod(self.root, 0o755)  # munged checks every folder above its socket
        for folder in ("state", "spool"):
            os.makedirs(os.path.join(self.root, folder))
        key = os.path.join(self.root, "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        self.socket = os.path.join(self.root, "munge.sock")
        subprocess.run(["munged", "--force", f"--key-file={key}", f"--socket={self.socket}",
                        f"--log-file={self.root}/munged.log", f"--pid-file={self.root}/munged.pid",
                        f"--seed-file={self.root}/munged.seed"], check=True)
        host = socket.gethostname().split(".")[0]
        memory = re.search(r"RealMemory=(\d+)", subprocess.run(["slurmd", "-C"], capture_output=True, text=True).stdout)
        r = self.root
        with open(self.env["SLURM_CONF"], "w") as f:
            f.write(f"""ClusterName=serinota
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
AuthType=auth/munge
AuthInfo=socket={self.socket}
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation={r}/state
SlurmdSpoolDir={r}/spool
SlurmctldPidFile={r}/slurmctld.pid
SlurmdPidFile={r}/slurmd.pid
SlurmctldLogFile={r}/slurmctld.log
SlurmdLogFile={r}/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SlurmdParameters=config_overrides
CommunicationParameters=NoInAddrAny
ReturnToService=2
MinJobAge=3600
KillWait=10
MpiDefault=none
JobCompType=jobcomp/filetxt
JobCompLoc={r}/jobcomp.txt
NodeName={host} NodeAddr=127.0.0.1 CPUs=8 RealMemory={memory.group(1) if memory else 1000} State=UNKNOWN
PartitionName=batch Nodes={host} Default=YES MaxTime=INFINITE State=UP
""")
        self.run(["slurmctld"])
        self.run(["slurmd"])
        wait_for(lambda: "idle" in self.run(["sinfo", "-h", "-o", "%T"]), "an idle node", 60)

    def run(self, command):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, check=True).stdout

    def queued(self, job):
        return self.run(["squeue", "-h", "-j", job, "-o", "%i %T"]).split("\n") if job else []

    def running_tasks(self, job):
        return sum(1 for line in self.queued(job) if line.endswith(" RUNNING"))

    def task_states(self, job):
        """Slurm's own view of each task of an array: {task id: state}."""
        text = self.run(["scontrol", "show", "job", job])
        return {int(task): state for task, state in re.findall(r"ArrayTaskId=(\d+).*?JobState=(\w+)", text, re.S)}

    def wait_done(self, job):
        wait_for(lambda: not any(line.strip() for line in self.queued(job)), f"job {job} to leave the queue")

    def stop(self):
        # Jobs first: slurmstepd ignores TERM, and a job's processes outlive daemons stopped under it.
        subprocess.run(["scancel", "--user=root"], env=self.env, capture_output=True)
        try:
            wait_for(lambda: not self.run(["squeue", "-h"]).strip(), "the queue to empty", 60)
        finally:
            subprocess.run(["scontrol", "shutdown"], env=self.env, capture_output=True)
            wait_for(lambda: not {pid for pid, line in processes()
                                  if os.path.basename(line.split(" ")[0]) in ("slurmctld", "slurmd")}, "Slurm to stop", 60)
            subprocess.run(["munged", "--stop", f"--socket={self.socket}"], capture_output=True)


def batch(*arguments, env):
    return subprocess.run([BATCH, *arguments], env=env, capture_output=True, text=True)


def result(folder, index):
    with open(os.path.join(folder, "results", f"job-{index:05d}.json"), encoding="utf-8") as f:
        return json.load(f)


def document_text(path):
    with zipfile.ZipFile(path) as docx:
        return re.sub(r"<[^>]+>", " ", docx.read("word/document.xml").decode())


def make_site(folder):
    subprocess.run(["espeak-ng", "-v", "id", "-s", "150", "-w", f"{folder}/rapat.wav",
                    "Selamat pagi semua. Hari ini kita akan membahas harga beras di pasar tradisional Jakarta."],
                   check=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", f"{folder}/rapat.wav", "-c:a", "aac",
                    f"{folder}/rapat.m4a"], check=True)
    with open(f"{folder}/id.vtt", "w") as f:
        f.write("WEBVTT\n\n00:00.000 --> 00:03.000\nHalo semua, selamat datang.\n\n"
                "00:03.500 --> 00:06.000\nHari ini kita membahas cuaca di Jakarta.\n")
    for number in range(1, 6):
        with open(f"{folder}/video{number}.html", "w") as f:
            f.write(f"<!DOCTYPE html><html><head><title>Video {number}</title></head><body><video controls "
                    f'src="rapat.m4a"><track kind="subtitles" srclang="id" src="id.vtt"></video></body></html>')
    with open(f"{folder}/macet.html", "w") as f:
        f.write('<!DOCTYPE html><html><head><title>Macet</title></head><body>'
                '<video controls src="/silent/macet.m4a"></video></body></html>')
    server = subprocess.Popen([PYTHON, SITE_SCRIPT, folder], stdout=subprocess.PIPE, text=True)
    port = server.stdout.readline().strip()
    url = f"http://127.0.0.1:{port}/"
    with open(f"{folder}/kanal.xml", "w") as f:
        f.write(f'<?xml version="1.0"?><rss version="2.0"><channel><title>Kanal</title>'
                f"<item><link>{url}video3.html</link></item><item><link>{url}video4.html</link></item>"
                "</channel></rss>")
    return server, url


def main():
    if os.geteuid() != 0:
        print("skipped: slurmd runs jobs as root only here")
        return 77
    before = daemon_pids()
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="serinota-slurm-") as root:
        os.chmod(root, 0o755)
        cluster = Cluster(os.path.join(root, "slurm"))
        os.makedirs(cluster.root)
        site_folder = os.path.join(root, "site")
        os.makedirs(site_folder)
        server, url = make_site(site_folder)
        try:
            cluster.start()
            print(f"cluster ready after {time.monotonic() - started:.1f} s", flush=True)
            env = cluster.env
            model = base_model(root)
            folder, output = os.path.join(root, "arsip"), os.path.join(root, "dokumen")
            listing = os.path.join(root, "daftar.txt")

            def write_list(bad):
                with open(listing, "w") as f:
                    f.write(f"# rapat\n{url}video1.html\n{url}video2.html\n{url}kanal.xml\n"
                            f'{{"file": "{site_folder}/rapat.m4a", "language": "id"}}\n{url}{bad}\n')

            write_list("hilang.html")
            submitted = batch("slurm", folder, "--input", listing, "--output", output, "--model", model,
                              "--device", "cpu", "--parallel", "2", "--", "--time=30", env=env)
            check(submitted.returncode == 0, f"sbatch through serinota-batch: {submitted.stderr}")
            job = submitted.stdout.strip()
            print(f"submitted job {job}: {submitted.stderr.strip()}", flush=True)
            most, seen_running = 0, False
            while any(line.strip() for line in cluster.queued(job)):
                most = max(most, cluster.running_tasks(job))
                if not seen_running:
                    status = json.loads(batch("status", folder, "--json", env=env).stdout)
                    seen_running = any(entry["status"] == "running" for entry in status["jobs"])
                time.sleep(0.2)
            check(most == 2, f"at most two tasks at once, and two did run together (saw {most})")
            check(seen_running, "status shows a running job while the array runs")
            states = cluster.task_states(job)
            check(states == {0: "COMPLETED", 1: "COMPLETED", 2: "COMPLETED", 3: "COMPLETED", 4: "COMPLETED",
                             5: "FAILED"}, f"Slurm's view of the tasks: {states}")
            finished = {}
            for index in range(6):
                r = result(folder, index)
                finished[index] = r.get("finished")
                want = "failed" if index == 5 else "done"
                check(r["status"] == want, f"job {index}: {r['status']}, not {want} ({r.get('error')})")
                if want == "done":
                    check(os.path.isfile(r["files"]["docx"]), f"job {index}: its document")
            check(result(folder, 2)["job"]["source"] == f"{url}video3.html", "the feed's first video is job 2")
            check(result(folder, 4)["method"] == "Transkripsi video lokal dengan Faster-Whisper", "the clip through Whisper")
            words = document_text(result(folder, 4)["files"]["docx"])
            check("harga beras" in words.lower(), f"the Indonesian clip's words: {words[-300:]}")
            check(result(folder, 5)["error"].startswith("Video tidak ditemukan"), "the bad link's sentence")
            table = batch("status", folder, env=env).stdout
            check("Jumlah: 6 tugas, 5 selesai, 1 gagal." in table, f"status after the run:\n{table}")

            # Mended and resubmitted: the mended line is a new job after the last, the only task of the
            # new array; the bad link's index stays, unused.
            write_list("video5.html")
            again = batch("slurm", folder, "--input", listing, "--output", output, "--model", model,
                          "--device", "cpu", "--parallel", "2", env=env)
            check(again.returncode == 0, f"resubmission: {again.stderr}")
            second = again.stdout.strip()
            cluster.wait_done(second)
            check(cluster.task_states(second) == {6: "COMPLETED"}, f"only job 6 ran: {cluster.task_states(second)}")
            check(result(folder, 6)["status"] == "done", "the mended job is done")
            table = batch("status", folder, env=env).stdout
            check("Jumlah: 7 tugas, 6 selesai, 1 dihapus." in table, f"status after the resubmission:\n{table}")
            check(all(result(folder, i).get("finished") == finished[i] for i in range(5)), "the others did not run again")
            nothing = batch("slurm", folder, env=env)
            check(nothing.returncode == 0 and "tidak ada yang dikirim" in nothing.stdout, "a finished batch sends nothing")

            # A task cancelled with scancel during its download.
            stuck, stuck_output = os.path.join(root, "macet"), os.path.join(root, "dokumen-macet")
            with open(listing, "w") as f:
                f.write(f"{url}macet.html\n")
            mark = f"{os.getpid()}-macet"
            cancelled = batch("slurm", stuck, "--input", listing, "--output", stuck_output, "--model", model,
                              "--device", "cpu", env=dict(env, **{MARK: mark})).stdout.strip()
            log = os.path.join(stuck, "logs", "job-00000.log")
            wait_for(lambda: os.path.exists(log) and "Subtitle platform tidak ditemukan" in open(log).read(),
                     "the stuck download to begin")
            time.sleep(0.5)
            family = processes_marked(mark)
            check(family, "the task's processes are found by their mark")
            cluster.run(["scancel", cancelled])
            cluster.wait_done(cancelled)
            wait_for(lambda: result(stuck, 0)["status"] != "running", "the task's result", 30)
            check(result(stuck, 0)["status"] == "cancelled", f"scancel: {result(stuck, 0)}")
            check(not os.path.exists(stuck_output) or not os.listdir(stuck_output), "no partial file after scancel")
            alive = {pid for pid in family if os.path.exists(f"/proc/{pid}")}
            check(not alive, f"no process of the cancelled task remains: {alive}")
            check(set(cluster.task_states(cancelled).values()) == {"CANCELLED"}, "Slurm's view: cancelled")
            print(f"the batch's work took {time.monotonic() - started:.1f} s", flush=True)
        finally:
            cluster.stop()
            server.send_signal(signal.SIGTERM)
            server.wait()
    left = daemon_pids() - before
    check(not left, f"Slurm, munge and job processes after the stop: {left}")
    print(f"slurm check: {'passed' if not failures else 'FAILED'} in {time.monotonic() - started:.1f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
