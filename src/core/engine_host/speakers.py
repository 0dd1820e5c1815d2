"""Who speaks when: voice embeddings of the transcript's segments, clustered, one speaker each.

The voice encoder is the one the resemblyzer package ships (a 40-band mel front end, a 3-layer
LSTM of 256 units, a linear layer to a 256-value embedding), converted at set-up into plain arrays
and run here on numpy. As the encoder's own package does, only speech is embedded: the speech
detector's frames of each segment are put together, brought to the trained volume, and windows
of 1.6 s every 0.8 s over them (or one shorter window) give the segment's mean embedding. The
segments with a full window of speech are linked by average linkage; the speakers are the parts
of that tree whose mean voices differ (see speaker_groups), or as many as given; every segment
then goes to the nearest speaker. Memory grows with the audio's mel frames (16 KB a second) and
the segments (1 KB each), and with the square of at most MAX_UNITS segments.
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
STEP_FRAMES = 80  # 0.8 s, about the encoder package's own 1.3 windows a second
TARGET_POWER = 10 ** (-30.0 / 10)  # -30 dBFS, the volume the encoder was trained on
BATCH = 32  # windows through the encoder at once
PROJECTED_FRAMES = 40  # frames whose input gates are computed at once
MAX_SPEAKERS = 8

# The speech detector's windows (512 samples) and thresholds: the library's 0.5, held down to 0.35.
VAD_WINDOW = 512
SPEECH_ON = 0.5
SPEECH_OFF = 0.35
MIN_SPEECH_FRAMES = 50  # a segment with less speech than 0.5 s is heard whole
RELIABLE_FRAMES = WINDOW_FRAMES  # a full window of speech gives a steady embedding
MAX_UNITS = 1200  # segments the clustering compares pairwise (1200² values, 11 MB)
# Less speech than this, or fewer segments, is no speaker of its own but stray segments of one.
SPEAKER_SECONDS = 8.0
MIN_SPEAKER_SEGMENTS = 2
# The cosine of two groups' mean voices at or over which they are one speaker. On recorded speech
# the most alike pair of true speakers measured 0.81, the least alike halves of one speaker 0.84.
SAME_SPEAKER = 0.82
REFINEMENTS = 3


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
    def embed(self, mels, lengths=None):
        """Unit-length embeddings of a batch of mel windows (batch, frames, 40); a window of
        lengths[i] < frames is read up to there (what follows is padding)."""
        batch, frames, _ = mels.shape
        ends = {} if lengths is None else {t: np.flatnonzero(np.asarray(lengths) == t + 1) for t in set(
            length - 1 for length in lengths if length < frames)}
        last = np.empty((batch, self.layers[-1][1].shape[0]), np.float32) if ends else None
        x = mels
        h = None
        for layer, (w_ih, w_hh, bias) in enumerate(self.layers):
            units = w_hh.shape[0]
            h = np.zeros((batch, units), np.float32)
            c = np.zeros((batch, units), np.float32)
            outputs = None if layer == len(self.layers) - 1 else np.empty((batch, frames, units), np.float32)
            gates = np.empty((batch, 4 * units), np.float32)
            act = np.empty((batch, 4 * units), np.float32)
            # The input's share of the gates, a piece of frames at a time: 5 MB instead of 21.
            for first in range(0, frames, PROJECTED_FRAMES):
                piece = x[:, first:first + PROJECTED_FRAMES]
                projected = (piece.reshape(-1, piece.shape[2]) @ w_ih).reshape(batch, piece.shape[1], 4 * units)
                projected += bias
                for step in range(piece.shape[1]):
                    t = first + step
                    np.matmul(h, w_hh, out=gates)
                    gates += projected[:, step]
                    sigmoid(gates, act)  # i, f and o; g is overwritten with tanh below
                    np.tanh(gates[:, 2 * units:3 * units], out=act[:, 2 * units:3 * units])
                    c *= act[:, units:2 * units]
                    c += act[:, :units] * act[:, 2 * units:3 * units]
                    h = act[:, 3 * units:] * np.tanh(c)
                    if outputs is not None:
                        outputs[:, t] = h
                    elif t in ends:
                        last[ends[t]] = h[ends[t]]
            x = outputs
        if last is not None:
            full = np.asarray(lengths) >= frames
            last[full] = h[full]
            h = last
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
    """Mel power frames of audio that arrives in blocks, centred as librosa centres them, and each
    frame's mean square, for the volume the encoder was trained on. The frames go straight into
    arrays sized for the length the file announces (grown when they were wrong), never copied
    whole."""

    def __init__(self, expected_seconds=None):
        self.filters = mel_filters()
        self.window = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)).astype(np.float32)
        self.pending = np.zeros(N_FFT // 2, np.float32)
        self.blocks, self.held = [], 0
        capacity = int((expected_seconds or 60.0) * SAMPLING_RATE / HOP) + 64
        self.mel = np.empty((capacity, N_MELS), np.float32)
        self.energy = np.empty(capacity, np.float32)
        self.count = 0

    def add(self, block):
        # Decoded blocks are small (often 1,152 samples): a second's worth at a time keeps the
        # per-call costs and the heap's churn down.
        self.blocks.append(np.asarray(block, np.float32))
        self.held += block.size
        if self.held >= SAMPLING_RATE:
            self._flush()

    def _flush(self):
        self.pending = np.concatenate([self.pending] + self.blocks)
        self.blocks, self.held = [], 0
        self._frames_ready()

    def _frames_ready(self):
        count = (self.pending.size - N_FFT) // HOP + 1 if self.pending.size >= N_FFT else 0
        if count <= 0:
            return
        view = np.lib.stride_tricks.sliding_window_view(self.pending, N_FFT)[::HOP][:count]
        spectrum = np.fft.rfft(view * self.window, axis=1)
        power = (spectrum.real ** 2 + spectrum.imag ** 2).astype(np.float32)
        if self.count + count > len(self.mel):
            capacity = max(len(self.mel) * 3 // 2, self.count + count)
            grown = np.empty((capacity, N_MELS), np.float32)
            grown[:self.count] = self.mel[:self.count]
            self.mel = grown
            self.energy = np.concatenate([self.energy[:self.count], np.empty(capacity - self.count, np.float32)])
        np.matmul(power, self.filters, out=self.mel[self.count:self.count + count])
        np.einsum("ij,ij->i", view, view, out=self.energy[self.count:self.count + count])
        self.energy[self.count:self.count + count] /= N_FFT
        self.count += count
        self.pending = self.pending[count * HOP:].copy()

    def finish(self):
        """All frames (frames, 40) and their mean squares (frames)."""
        self.blocks.append(np.zeros(N_FFT // 2, np.float32))
        self._flush()
        self._frames_ready()
        mel, energy = self.mel[:self.count], self.energy[:self.count]
        self.mel = self.energy = None
        return mel, energy


def speech_frames(probabilities, frame_count):
    """Which mel frames hold speech: the detector's probability at or over SPEECH_ON, held while it
    stays at or over SPEECH_OFF, and one detector window of margin on each side."""
    speech = np.zeros(probabilities.size, bool)
    active = False
    for i, p in enumerate(probabilities.tolist()):
        active = p >= SPEECH_ON or (active and p >= SPEECH_OFF)
        speech[i] = active
    grown = speech.copy()
    grown[1:] |= speech[:-1]
    grown[:-1] |= speech[1:]
    if not grown.size:
        return np.zeros(frame_count, bool)
    window = np.minimum(np.arange(frame_count) * HOP // VAD_WINDOW, grown.size - 1)
    return grown[window]


def cue_frames(segments, speech, frame_count):
    """Each segment's frames to embed, and whether they are speech enough to decide who the
    speakers are: its speech frames, or all of its frames when the detector heard almost none."""
    out = []
    for start, end in segments:
        first = min(max(int(round(start * 100)), 0), max(frame_count - 1, 0))
        stop = min(max(int(round(end * 100)), first + 1), frame_count)
        frames = np.arange(first, stop)
        heard = frames[speech[first:stop]]
        if heard.size >= MIN_SPEECH_FRAMES:
            out.append((heard, heard.size >= RELIABLE_FRAMES))
        else:
            out.append((frames, False))
    return out


def cue_windows(mel, energy, frames):
    """A cue's windows over its frames, put together and brought to the volume of TARGET_POWER:
    1.6 s every 0.8 s, or one shorter window of all of them."""
    level = float(energy[frames].mean()) if frames.size else 0.0
    gain = np.float32(TARGET_POWER / max(level, 1e-10))  # the encoder's input is power: gain squared
    if frames.size <= WINDOW_FRAMES:
        return [mel[frames] * gain]
    return [mel[frames[s:s + WINDOW_FRAMES]] * gain for s in range(0, frames.size - WINDOW_FRAMES + 1, STEP_FRAMES)]


def embed_cues(encoder, mel, energy, cues, report):
    """One unit-length embedding per cue: the mean of its windows' embeddings. Windows go through
    the encoder in batches of equal length; shorter ones in batches of similar length. A cancel
    ends the host itself, so nothing here asks for one."""
    sums = np.zeros((len(cues), 256), np.float32)
    total = sum(max(1, (f.size - WINDOW_FRAMES) // STEP_FRAMES + 1) for f, _ in cues)
    done = [0]

    def run(batch):
        lengths = [w.shape[0] for _, w in batch]
        stacked = np.zeros((len(batch), max(lengths), N_MELS), np.float32)
        for row, (_, window) in enumerate(batch):
            stacked[row, :window.shape[0]] = window
        embeddings = encoder.embed(stacked, lengths)
        for (owner, _), embedding in zip(batch, embeddings):
            sums[owner] += embedding
        done[0] += len(batch)
        report(done[0] / total)

    full, short = [], []
    for owner, (frames, _) in enumerate(cues):
        if frames.size < WINDOW_FRAMES:
            short.append(owner)  # made when its batch of similar lengths comes
            continue
        for window in cue_windows(mel, energy, frames):
            full.append((owner, window))
            if len(full) == BATCH:
                run(full)
                full = []
    if full:
        run(full)
    short.sort(key=lambda owner: cues[owner][0].size)
    for first in range(0, len(short), BATCH):
        run([(owner, cue_windows(mel, energy, cues[owner][0])[0]) for owner in short[first:first + BATCH]])
    return normalized(sums)


def normalized(x):
    return x / np.maximum(np.linalg.norm(x, axis=-1, keepdims=True), 1e-12)


class Dendrogram:
    """Average linkage of unit-length points by cosine similarity. Node i < n is point i; node
    n + k is the k-th merge, of children[k]. Each node keeps the sum of its points and its
    seconds of speech and its count of points, so a group's mean voice is at hand without its member list. The most
    similar pair is found from each row's best, which a merge changes for few rows: n² work."""

    def __init__(self, points, seconds):
        n = len(points)
        self.n = n
        self.children = []
        self.sums = list(points.astype(np.float64))
        self.seconds = list(seconds)
        self.counts = [1] * n
        similarity = points.astype(np.float64) @ points.T.astype(np.float64)
        np.fill_diagonal(similarity, -np.inf)
        size = np.ones(n)
        alive = np.ones(n, bool)
        node = list(range(n))
        best = np.argmax(similarity, axis=1)
        best_value = similarity[np.arange(n), best]
        for _ in range(n - 1):
            a = int(np.argmax(best_value))
            b = int(best[a])
            merged = (size[a] * similarity[a] + size[b] * similarity[b]) / (size[a] + size[b])
            merged[[a, b]] = -np.inf
            similarity[a], similarity[:, a] = merged, merged
            similarity[b], similarity[:, b] = -np.inf, -np.inf
            alive[b] = False
            best_value[b] = -np.inf
            size[a] += size[b]
            self.children.append((node[a], node[b]))
            self.sums.append(self.sums[node[a]] + self.sums[node[b]])
            self.seconds.append(self.seconds[node[a]] + self.seconds[node[b]])
            self.counts.append(self.counts[node[a]] + self.counts[node[b]])
            node[a] = n + len(self.children) - 1
            # Rows whose best was a or b look again; others compare with the merged row only.
            stale = np.flatnonzero(alive & ((best == a) | (best == b)))
            for row in set(stale.tolist()) | {a}:
                best[row] = int(np.argmax(similarity[row]))
                best_value[row] = similarity[row, best[row]]
            better = alive & (merged > best_value)
            best[better] = a
            best_value[better] = merged[better]
        self.root = n + len(self.children) - 1 if n > 1 else 0

    def points_of(self, node):
        out, stack = [], [node]
        while stack:
            top = stack.pop()
            if top < self.n:
                out.append(top)
            else:
                stack.extend(self.children[top - self.n])
        return out

    def substantial(self, node, least_seconds):
        return self.seconds[node] >= least_seconds and (self.counts[node] >= MIN_SPEAKER_SEGMENTS or not least_seconds)

    def split_of(self, node, least_seconds):
        """Where the node divides into two substantial parts, passing over divisions that only cut
        off a few stray points: (similarity of the parts' mean voices, the dividing node, its two
        parts), or None when it holds one part only."""
        while node >= self.n:
            a, b = self.children[node - self.n]
            if self.substantial(a, least_seconds) and self.substantial(b, least_seconds):
                return float(normalized(self.sums[a]) @ normalized(self.sums[b])), node, a, b
            node = a if self.seconds[a] >= self.seconds[b] else b
        return None

    def least_alike_inside(self, least_seconds):
        """For every node, the similarity of the least alike division of substantial parts at or
        below it. A part that mixes two speakers sounds like neither, so the division of a group
        can look alike while one further down does not: the group then still holds several."""
        value = [np.inf] * (self.n + len(self.children))
        for k, (a, b) in enumerate(self.children):
            node = self.n + k
            big_a, big_b = self.substantial(a, least_seconds), self.substantial(b, least_seconds)
            if big_a and big_b:
                own = float(normalized(self.sums[a]) @ normalized(self.sums[b]))
                value[node] = min(own, value[a], value[b])
            else:
                value[node] = value[a] if self.seconds[a] >= self.seconds[b] else value[b]
        return value


def speaker_groups(points, seconds, count=None):
    """The points' speakers, as dendrogram nodes. From the whole, the group that holds the least
    alike division anywhere inside it is divided again and again, while that division's voices
    are less similar than SAME_SPEAKER (or until `count` groups); only parts that speak at least
    SPEAKER_SECONDS in MIN_SPEAKER_SEGMENTS segments count. Neither the decision nor the order
    depends on how much each speaker talks, only on how alike the parts sound."""
    tree = Dendrogram(points, seconds)
    limit = min(count or MAX_SPEAKERS, MAX_SPEAKERS, len(points))
    groups = {tree.root}
    least = SPEAKER_SECONDS
    inside = tree.least_alike_inside(least)
    while len(groups) < limit:
        splits = [(inside[g], g, split[2], split[3]) for g in groups for split in [tree.split_of(g, least)] if split]
        if not splits and count and least > 0:
            least = 0.0  # a given count of speakers may include one who says almost nothing
            inside = tree.least_alike_inside(least)
            continue
        if not splits:
            break
        similarity, owner, a, b = min(splits)
        if count is None and similarity >= SAME_SPEAKER:
            break
        # The stray points passed over on the way down stay with no part; the nearest takes them.
        groups.remove(owner)
        groups |= {a, b}
    return tree, sorted(groups)


def label_segments(cues, embeddings, count=None):
    """A speaker per segment (0, 1, … by first appearance) and how many speakers there are.

    The speakers are found among the segments with a full window of speech (their embeddings are
    steady), at most MAX_UNITS of them spread over the audio; then every segment goes to the
    nearest speaker's mean voice, the means are taken again from what they gathered, twice."""
    seconds = np.array([frames.size / 100.0 for frames, _ in cues])
    reliable = np.flatnonzero([steady for _, steady in cues])
    if reliable.size < 2:
        reliable = np.arange(len(cues))
    if reliable.size > MAX_UNITS:
        reliable = reliable[np.linspace(0, reliable.size - 1, MAX_UNITS).round().astype(int)]
    if reliable.size < 2:
        return [0] * len(cues), 1 if cues else 0
    tree, groups = speaker_groups(embeddings[reliable], seconds[reliable], count)
    centres = normalized(np.array([tree.sums[g] for g in groups]))
    weights = seconds[:, None]
    for _ in range(REFINEMENTS):
        nearest = np.argmax(embeddings[reliable] @ centres.T, axis=1)
        kept = [k for k in range(len(centres)) if np.any(nearest == k)]
        centres = normalized(np.array([(embeddings[reliable][nearest == k] * weights[reliable][nearest == k]).sum(0)
                                       for k in kept]))
    labels = np.argmax(embeddings @ centres.T, axis=1).tolist()
    order = {}
    for label in labels:
        order.setdefault(label, len(order))
    return [order[label] for label in labels], len(order)
