"""Who speaks when: voice embeddings over the transcript's segments, clustered, one speaker each.

The voice encoder is the one the resemblyzer package ships (a 40-band mel front end, a 3-layer
LSTM of 256 units, a linear layer to a 256-value embedding), converted at set-up into plain arrays
and run here on numpy. Windows of 1.6 s every 0.4 s over each segment give embeddings; windows
are averaged into at most MAX_UNITS units, the units clustered spectrally (the count chosen by
the largest gap of the eigenvalues, or the one given), every window goes to the nearest
speaker, and a segment takes its windows' majority. Memory grows with the audio's mel frames
(16 KB a second) and the windows' embeddings (1 KB each), never with their square.
"""
import hashlib
import json
import math

import numpy as np

MODEL_SHA256 = "8bc1842f5016123985f2d3ff60af38e214b7b0a09ff9eecb2308f44c201dda0e"

SAMPLING_RATE = 16000
N_FFT = 400  # 25 ms
HOP = 160  # 10 ms
N_MELS = 40
WINDOW_FRAMES = 160  # 1.6 s
STEP_FRAMES = 40  # 0.4 s
TARGET_DBFS = -30.0
BATCH = 32  # windows through the encoder at once: 21 MB of gates
MAX_UNITS = 600  # what the clustering's matrices may hold (600² values)
MAX_SPEAKERS = 8


class ModelError(Exception):
    """The voice model file is missing, damaged or not the one this program knows."""


def load_encoder(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        raise ModelError(f"{path}: {error.strerror or error}") from error
    digest = hashlib.sha256(data).hexdigest()
    if digest != MODEL_SHA256:
        raise ModelError(f"{path}: sha256 {digest}, expected {MODEL_SHA256}")
    end = data.index(b"\n")
    header = json.loads(data[:end])
    body = memoryview(data)[end + 1:]
    arrays = {}
    for entry in header["arrays"]:
        count = math.prod(entry["shape"])
        offset = entry["offset"]
        arrays[entry["name"]] = np.frombuffer(body[offset:offset + 4 * count], dtype="<f4").reshape(entry["shape"])
    return VoiceEncoder(arrays)


def sigmoid(x, out):
    np.negative(x, out=out)
    np.exp(out, out=out)
    out += 1.0
    np.reciprocal(out, out=out)
    return out


class VoiceEncoder:
    def __init__(self, arrays):
        self.layers = []
        for layer in range(3):
            w_ih = np.ascontiguousarray(arrays[f"lstm.weight_ih_l{layer}"].T, dtype=np.float32)
            w_hh = np.ascontiguousarray(arrays[f"lstm.weight_hh_l{layer}"].T, dtype=np.float32)
            bias = (arrays[f"lstm.bias_ih_l{layer}"] + arrays[f"lstm.bias_hh_l{layer}"]).astype(np.float32)
            self.layers.append((w_ih, w_hh, bias))
        self.linear_w = np.ascontiguousarray(arrays["linear.weight"].T, dtype=np.float32)
        self.linear_b = arrays["linear.bias"].astype(np.float32)

    @np.errstate(over="ignore")
    def embed(self, mels):
        """Unit-length embeddings of a batch of mel windows (batch, frames, 40)."""
        batch, frames, _ = mels.shape
        x = mels
        h = None
        for layer, (w_ih, w_hh, bias) in enumerate(self.layers):
            units = w_hh.shape[0]
            projected = (x.reshape(batch * frames, -1) @ w_ih).reshape(batch, frames, 4 * units)
            projected += bias
            h = np.zeros((batch, units), np.float32)
            c = np.zeros((batch, units), np.float32)
            outputs = None if layer == len(self.layers) - 1 else np.empty((batch, frames, units), np.float32)
            gates = np.empty((batch, 4 * units), np.float32)
            act = np.empty((batch, 4 * units), np.float32)
            for t in range(frames):
                np.matmul(h, w_hh, out=gates)
                gates += projected[:, t]
                sigmoid(gates, act)  # i, f and o; g is overwritten with tanh below
                np.tanh(gates[:, 2 * units:3 * units], out=act[:, 2 * units:3 * units])
                c *= act[:, units:2 * units]
                c += act[:, :units] * act[:, 2 * units:3 * units]
                h = act[:, 3 * units:] * np.tanh(c)
                if outputs is not None:
                    outputs[:, t] = h
            x = outputs
        raw = np.maximum(h @ self.linear_w + self.linear_b, 0.0)
        norms = np.linalg.norm(raw, axis=1, keepdims=True)
        return raw / np.maximum(norms, 1e-12)


def mel_filters():
    """librosa's default mel filter bank (Slaney's scale and area normalisation) for N_FFT."""
    def hz_to_mel(f):
        f = np.asanyarray(f, dtype=np.float64)
        mels = f / (200.0 / 3)
        log_region = f >= 1000.0
        return np.where(log_region, 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) / (np.log(6.4) / 27.0), mels)

    def mel_to_hz(m):
        m = np.asanyarray(m, dtype=np.float64)
        freqs = m * (200.0 / 3)
        return np.where(m >= 15.0, 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0)), freqs)

    fft_freqs = np.linspace(0, SAMPLING_RATE / 2, 1 + N_FFT // 2)
    mel_points = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLING_RATE / 2), N_MELS + 2))
    widths = np.diff(mel_points)
    ramps = mel_points[:, None] - fft_freqs[None, :]
    weights = np.zeros((N_MELS, len(fft_freqs)))
    for i in range(N_MELS):
        lower = -ramps[i] / widths[i]
        upper = ramps[i + 2] / widths[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_points[2:N_MELS + 2] - mel_points[:N_MELS]))[:, None]
    return weights.T.astype(np.float32)  # (201, 40)


class MelStream:
    """Mel power frames of audio that arrives in blocks, centred as librosa centres them; and the
    audio's power, for the volume the encoder was trained on. The frames go straight into one
    array sized for the length the file announces (grown when it was wrong), never copied whole."""

    def __init__(self, expected_seconds=None):
        self.filters = mel_filters()
        self.window = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)).astype(np.float32)
        self.pending = np.zeros(N_FFT // 2, np.float32)
        capacity = int((expected_seconds or 60.0) * SAMPLING_RATE / HOP) + 64
        self.mel = np.empty((capacity, N_MELS), np.float32)
        self.count = 0
        self.squares = 0.0
        self.samples = 0

    def add(self, block):
        block = np.asarray(block, np.float32)
        self.squares += float(np.dot(block.astype(np.float64), block.astype(np.float64)))
        self.samples += block.size
        self.pending = np.concatenate([self.pending, block])
        self._frames_ready()

    def _frames_ready(self):
        count = (self.pending.size - N_FFT) // HOP + 1 if self.pending.size >= N_FFT else 0
        if count <= 0:
            return
        view = np.lib.stride_tricks.sliding_window_view(self.pending, N_FFT)[::HOP][:count]
        spectrum = np.fft.rfft(view * self.window, axis=1)
        power = (spectrum.real ** 2 + spectrum.imag ** 2).astype(np.float32)
        if self.count + count > len(self.mel):
            grown = np.empty((max(len(self.mel) * 3 // 2, self.count + count), N_MELS), np.float32)
            grown[:self.count] = self.mel[:self.count]
            self.mel = grown
        np.matmul(power, self.filters, out=self.mel[self.count:self.count + count])
        self.count += count
        self.pending = self.pending[count * HOP:].copy()

    def finish(self):
        """All frames (frames, 40), at the volume of TARGET_DBFS when the audio was quieter."""
        self.pending = np.concatenate([self.pending, np.zeros(N_FFT // 2, np.float32)])
        self._frames_ready()
        mel = self.mel[:self.count]
        self.mel = None
        if self.samples:
            rms = math.sqrt(self.squares / self.samples)
            if rms > 0:
                change = TARGET_DBFS - 20 * math.log10(rms)
                if change > 0:
                    mel *= np.float32(10 ** (change / 10))  # power: the gain squared
        return mel


def segment_windows(segments, frame_count):
    """For each segment, the first frames of its windows: 1.6 s every 0.4 s across it, or one
    window around its middle when it is shorter."""
    last_start = max(frame_count - WINDOW_FRAMES, 0)
    out = []
    for start, end in segments:
        first = int(round(start * 100))
        stop = int(round(end * 100))
        if stop - first <= WINDOW_FRAMES:
            middle = (first + stop) // 2
            starts = [min(max(middle - WINDOW_FRAMES // 2, 0), last_start)]
        else:
            starts = list(range(first, stop - WINDOW_FRAMES + 1, STEP_FRAMES))
            starts = [min(s, last_start) for s in starts]
        out.append(starts)
    return out


def embed_windows(encoder, mel, starts, report):
    """Embeddings of the windows starting at `starts` (frames), in batches. A cancel ends the
    host itself, so nothing here asks for one."""
    if mel.shape[0] < WINDOW_FRAMES:
        mel = np.concatenate([mel, np.zeros((WINDOW_FRAMES - mel.shape[0], N_MELS), np.float32)])
    out = np.empty((len(starts), 256), np.float32)
    for first in range(0, len(starts), BATCH):
        chunk = starts[first:first + BATCH]
        batch = np.stack([mel[s:s + WINDOW_FRAMES] for s in chunk])
        out[first:first + len(chunk)] = encoder.embed(batch)
        report((first + len(chunk)) / len(starts))
    return out


def normalized(x):
    return x / np.maximum(np.linalg.norm(x, axis=-1, keepdims=True), 1e-12)


def spectral_labels(embeddings, count=None):
    """Cluster labels of unit-length embeddings: the count given, or the one the eigenvalues'
    largest gap shows (1 included)."""
    n = embeddings.shape[0]
    if n == 1:
        return np.zeros(1, int)
    affinity = np.clip(embeddings @ embeddings.T, 0.0, 1.0).astype(np.float64)
    # Each unit keeps its nearest neighbours only: the graph then falls apart between speakers.
    keep = max(2, min(n - 1, int(math.ceil(0.2 * n))))
    threshold = -np.sort(-affinity, axis=1)[:, keep - 1:keep]
    pruned = np.where(affinity >= threshold, affinity, 0.0)
    pruned = np.maximum(pruned, pruned.T)
    degree = pruned.sum(axis=1)
    scale = 1.0 / np.sqrt(np.maximum(degree, 1e-12))
    laplacian = np.eye(n) - scale[:, None] * pruned * scale[None, :]
    values, vectors = np.linalg.eigh(laplacian)
    if count is None:
        limit = min(MAX_SPEAKERS, n - 1)
        gaps = np.diff(values[:limit + 1])
        count = int(np.argmax(gaps)) + 1
    count = max(1, min(count, n))
    if count == 1:
        return np.zeros(n, int)
    points = normalized(vectors[:, :count])
    return kmeans(points, count)


def kmeans(points, count, rounds=10, seed=7):
    """Plain k-means with k-means++ seeding, best of several starts."""
    rng = np.random.default_rng(seed)
    best, best_cost = None, np.inf
    for _ in range(rounds):
        centres = [points[rng.integers(len(points))]]
        for _ in range(1, count):
            distance = np.min(((points[:, None, :] - np.array(centres)[None]) ** 2).sum(-1), axis=1)
            total = distance.sum()
            pick = rng.choice(len(points), p=distance / total) if total > 0 else rng.integers(len(points))
            centres.append(points[pick])
        centres = np.array(centres)
        for _ in range(100):
            labels = np.argmin(((points[:, None, :] - centres[None]) ** 2).sum(-1), axis=1)
            moved = np.array([points[labels == k].mean(0) if np.any(labels == k) else centres[k]
                              for k in range(count)])
            if np.allclose(moved, centres):
                break
            centres = moved
        cost = ((points - centres[labels]) ** 2).sum()
        if cost < best_cost:
            best, best_cost = labels, cost
    return best


def units_of(windows_per_segment, embeddings):
    """Windows averaged into units (consecutive windows of one segment), at most MAX_UNITS."""
    total = len(embeddings)
    size = max(1, math.ceil(total / MAX_UNITS))
    units, index = [], 0
    for windows in windows_per_segment:
        count = len(windows)
        for first in range(0, count, size):
            part = embeddings[index + first:index + min(first + size, count)]
            units.append(part.mean(axis=0))
        index += count
    return normalized(np.array(units))


def label_segments(windows_per_segment, embeddings, count=None):
    """A speaker per segment (0, 1, … by first appearance) and how many speakers there are."""
    units = units_of(windows_per_segment, embeddings)
    unit_labels = spectral_labels(units, count)
    speakers = int(unit_labels.max()) + 1
    centres = normalized(np.array([units[unit_labels == k].mean(0) for k in range(speakers)]))
    nearest = np.argmax(embeddings @ centres.T, axis=1)
    labels, index = [], 0
    for windows in windows_per_segment:
        votes = np.bincount(nearest[index:index + len(windows)], minlength=speakers)
        labels.append(int(np.argmax(votes)))
        index += len(windows)
    order = {}
    for label in labels:
        order.setdefault(label, len(order))
    return [order[label] for label in labels], len(order)
