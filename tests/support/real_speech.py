"""Test clips of real recorded voices, with the truth of who speaks each cue.

The recordings come from Debian packages that scripts/setup --tests unpacks into one folder per
voice: the two fish of a puzzle game in Czech and in Dutch (four actors), the telephone prompts
of four speakers, and hold music. A clip strings turns of its voices together with pauses, and
cuts cues as a transcription does: one per utterance, starting somewhere in the pause before it.

  real_speech.py VOICES OUT NAME    writes OUT/NAME.wav and prints the clip's truth as JSON:
                                    {"cues": [[start, end, speaker], ...], "speakers": n,
                                     "baseline": share of cues right of MFCC means + Ward}
"""
import json
import math
import os
import random
import sys
import wave

import numpy as np

RATE = 16000

# Each clip: its voices and how many turns; optionally each voice's gain (dB), the music's SNR (dB),
# the utterances' shortest and longest seconds, utterances per turn, the voices' shares of the
# turns, and the level steps one voice goes through (five turns each).
CLIPS = {
    "short turns": dict(voices=["cs-m", "cs-v"], turns=90, utterance=(1.0, 3.0), per_turn=(1, 1)),
    "one voice much quieter": dict(voices=["nl-m", "nl-v"], turns=50, gains={"nl-v": -12.0}),
    "four voices, two speak little": dict(voices=["allison", "june", "carlo", "ru"], turns=70,
                                          shares=[0.42, 0.42, 0.08, 0.08]),
    "six voices": dict(voices=["cs-m", "cs-v", "nl-m", "nl-v", "june", "carlo"], turns=90),
    "one voice whose level changes": dict(voices=["allison"], turns=40, level_steps=[0.0, -14.0, 6.0, -8.0]),
    "music at 10 dB SNR": dict(voices=["cs-v", "nl-m"], turns=50, music=10.0),
    "long, four voices": dict(voices=["cs-m", "cs-v", "nl-m", "nl-v"], turns=170, per_turn=(1, 2)),
}


def decode(path):
    import av
    options = {"format": "g722"} if path.endswith(".g722") else {}
    with av.open(path, **options) as container:
        resampler = av.AudioResampler(format="flt", layout="mono", rate=RATE)
        parts = []
        for frame in container.decode(audio=0):
            parts += [out.to_ndarray().reshape(-1) for out in resampler.resample(frame)]
        parts += [out.to_ndarray().reshape(-1) for out in resampler.resample(None)]
    return np.concatenate(parts) if parts else np.zeros(0, np.float32)


class Voice:
    """A voice's recordings in a fixed random order, each used once before any repeats."""

    def __init__(self, folder, rng, lengths):
        self.files = sorted(os.path.join(folder, f) for f in os.listdir(folder)
                            if os.path.isfile(os.path.join(folder, f)))
        rng.shuffle(self.files)
        self.lengths = lengths
        self.next = 0

    def utterance(self):
        for _ in range(len(self.files)):
            path = self.files[self.next % len(self.files)]
            self.next += 1
            samples = decode(path)
            if self.lengths[0] <= samples.size / RATE <= self.lengths[1]:
                return samples
        raise RuntimeError("no recording of the wanted length")


def build(voices_folder, name):
    clip = CLIPS[name]
    rng = random.Random(name)
    voices = [Voice(os.path.join(voices_folder, v), rng, clip.get("utterance", (0.8, 6.0))) for v in clip["voices"]]
    shares = clip.get("shares")
    per_turn = clip.get("per_turn", (1, 3))
    pieces, cues, at, speaker = [], [], 0.0, None
    for turn in range(clip["turns"]):
        if shares:
            speaker = rng.choices(range(len(voices)), weights=shares)[0]
        elif len(voices) > 1:
            speaker = rng.choice([v for v in range(len(voices)) if v != speaker])
        else:
            speaker = 0
        gain = clip.get("gains", {}).get(clip["voices"][speaker], 0.0)
        if "level_steps" in clip:
            gain = clip["level_steps"][turn // 5 % len(clip["level_steps"])]
        for _ in range(rng.randint(*per_turn)):
            pause = rng.uniform(0.15, 0.5) if pieces and cues[-1][2] == speaker else rng.uniform(0.3, 1.2)
            if not pieces:
                pause = 0.5
            samples = voices[speaker].utterance() * np.float32(10 ** (gain / 20))
            pieces += [np.zeros(int(pause * RATE), np.float32), samples]
            previous_end = cues[-1][1] if cues else 0.0
            start = at + pause
            end = start + samples.size / RATE
            cues.append([round(start - rng.uniform(0.0, start - previous_end), 3), round(end, 3), speaker])
            at = end
    pieces.append(np.zeros(RATE // 2, np.float32))
    audio = np.concatenate(pieces)
    if "music" in clip:
        audio = with_music(audio, voices_folder, cues, clip["music"])
    peak = float(np.max(np.abs(audio)))
    if peak > 0.99:
        audio *= np.float32(0.99 / peak)
    return audio, cues, len(voices)


def with_music(audio, voices_folder, cues, snr):
    folder = os.path.join(voices_folder, "music")
    music = np.concatenate([decode(os.path.join(folder, f)) for f in sorted(os.listdir(folder))])
    music = np.resize(music, audio.size)
    speech = np.concatenate([audio[int(s * RATE):int(e * RATE)] for s, e, _ in cues])
    speech_rms = math.sqrt(float(np.mean(speech.astype(np.float64) ** 2)))
    music_rms = math.sqrt(float(np.mean(music.astype(np.float64) ** 2)))
    return audio + music * np.float32(speech_rms / music_rms / 10 ** (snr / 20))


def write_wav(path, audio):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes((np.clip(audio, -1, 1) * 32767).astype("<i2").tobytes())


def mfcc_means(audio, cues):
    """Each cue's mean of 20 MFCCs (25 ms frames every 10 ms, 40 mel bands)."""
    n_fft, hop, bands = 400, 160, 40
    mel = lambda f: 2595 * np.log10(1 + f / 700)
    edges = 700 * (10 ** (np.linspace(0, mel(RATE / 2), bands + 2) / 2595) - 1)
    freqs = np.linspace(0, RATE / 2, n_fft // 2 + 1)
    filters = np.maximum(0, np.minimum((freqs - edges[:-2, None]) / (edges[1:-1, None] - edges[:-2, None]),
                                       (edges[2:, None] - freqs) / (edges[2:, None] - edges[1:-1, None])))
    k = np.arange(bands)
    dct = np.cos(np.pi / bands * (k[None, :] + 0.5) * np.arange(1, 21)[:, None])
    window = np.hanning(n_fft)
    out = []
    for start, end, _ in cues:
        piece = audio[int(start * RATE):max(int(end * RATE), int(start * RATE) + n_fft)]
        frames = np.lib.stride_tricks.sliding_window_view(piece, n_fft)[::hop] * window
        power = np.abs(np.fft.rfft(frames, axis=1)) ** 2
        out.append((np.log(power @ filters.T + 1e-10) @ dct.T).mean(axis=0))
    out = np.array(out)
    return (out - out.mean(0)) / np.maximum(out.std(0), 1e-9)


def ward_labels(points, count):
    """Ward's linkage down to `count` clusters (Lance-Williams updates of squared distances)."""
    n = len(points)
    distance = ((points[:, None] - points[None]) ** 2).sum(-1)
    np.fill_diagonal(distance, np.inf)
    size = np.ones(n)
    members = [[i] for i in range(n)]
    alive = np.ones(n, bool)
    for _ in range(n - count):
        a, b = np.unravel_index(np.argmin(distance), distance.shape)
        total = size[a] + size[b] + size
        updated = ((size[a] + size) * distance[a] + (size[b] + size) * distance[b] - size * distance[a, b]) / total
        distance[a], distance[:, a] = updated, updated
        distance[a, a] = np.inf
        distance[b], distance[:, b] = np.inf, np.inf
        size[a] += size[b]
        members[a] += members[b]
        alive[b] = False
    labels = np.zeros(n, int)
    for label, i in enumerate(np.flatnonzero(alive)):
        labels[members[i]] = label
    return labels


def share_right(found, truth):
    """The share of cues right under the best one-to-one mapping of found speakers to true ones."""
    found_count, true_count = max(found) + 1, max(truth) + 1
    counts = np.zeros((found_count, true_count), int)
    for f, t in zip(found, truth):
        counts[f, t] += 1
    best = {0: 0}  # mask of true speakers used -> most cues right
    for row in counts:
        step = dict(best)
        for mask, right in best.items():
            for t in range(true_count):
                if not mask & 1 << t:
                    key = mask | 1 << t
                    step[key] = max(step.get(key, 0), right + row[t])
        best = step
    return max(best.values()) / len(found)


def main():
    voices_folder, out_folder, name = sys.argv[1:4]
    audio, cues, speakers = build(voices_folder, name)
    write_wav(os.path.join(out_folder, name.replace(" ", "_").replace(",", "") + ".wav"), audio)
    truth = [speaker for _, _, speaker in cues]
    baseline = share_right(list(ward_labels(mfcc_means(audio, cues), speakers)), truth) if speakers > 1 else 1.0
    json.dump({"cues": cues, "speakers": speakers, "baseline": round(baseline, 4)}, sys.stdout)


if __name__ == "__main__":
    main()
