"""The installed speaker host, with the voice model installed beside it, labels a two-voice
dialogue by its turns: its speech detector and encoder load from the installation alone.

  speaker_host_check.py INSTALLED_PYTHON ENGINE_HOST_FOLDER [VOICE_MODEL]
  (the model beside the hosts, ENGINE_HOST_FOLDER/voice/voice_encoder.bin, unless given)
"""
import json
import os
import subprocess
import sys
import tempfile
import wave

TURNS = [("id+m3", "Selamat pagi, hari ini kita akan membahas rencana pembangunan jembatan di desa kami."),
         ("id+f2", "Baik, terima kasih. Berapa lama waktu yang dibutuhkan untuk menyelesaikan proyek itu?"),
         ("id+m3", "Menurut perkiraan kami sekitar delapan bulan, tergantung cuaca dan bahan bangunan."),
         ("id+f2", "Apakah warga sudah diajak berbicara tentang rencana ini sebelumnya?")]


def main():
    python, hosts = sys.argv[1:3]
    model = sys.argv[3] if len(sys.argv) > 3 else os.path.join(hosts, "voice", "voice_encoder.bin")
    with tempfile.TemporaryDirectory() as folder:
        frames, segments, rate = b"", [], 0
        for k, (voice, text) in enumerate(TURNS):
            part = os.path.join(folder, f"turn{k}.wav")
            subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", part, text], check=True, timeout=60)
            with wave.open(part) as w:
                rate = w.getframerate()
                start = len(frames) / 2 / rate
                frames += w.readframes(w.getnframes())
                segments.append([start, len(frames) / 2 / rate])
        clip = os.path.join(folder, "dialog.wav")
        with wave.open(clip, "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(rate)
            out.writeframes(frames)
        request = {"op": "label", "path": clip, "track": 0, "segments": segments, "speakers": None,
                   "model": model}
        # The host ends when its input closes: the input stays open until the answer came.
        host = subprocess.Popen([python, "-u", os.path.join(hosts, "speaker_host.py")], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        host.stdin.write(json.dumps(request) + "\n")
        host.stdin.flush()
        answer = None
        for line in host.stdout:
            answer = json.loads(line)
            if "event" not in answer:
                break
        host.stdin.close()
        errors = host.stderr.read()
        host.wait(timeout=60)
        if not answer or answer.get("labels") != [0, 1, 0, 1] or answer.get("count") != 2:
            sys.exit(f"the installed speaker host did not label the turns: {answer}\n{errors[-2000:]}")
    print("the installed speaker host labelled the two voices by their turns")


if __name__ == "__main__":
    main()
