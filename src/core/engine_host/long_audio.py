"""Preparation of long audio in bounded memory, giving what faster-whisper's own preparation gives.

faster-whisper decodes a file through an int16 buffer and two float copies, runs the speech
detector on a padded copy plus a copy with context, and computes the spectrogram of the whole
speech at once in 64-bit complex numbers: about 65 MB a minute. Here the samples are decoded
straight into one float32 array, the detector and the spectrogram run piece by piece over it, and
the speech is gathered in place; only the spectrogram's magnitudes (804 bytes a frame, 4.8 MB a
minute) are held whole for the one mel product. Each piece is computed by the same operations on
the same numbers as the whole computation (see PiecewiseFeatures), so the result is the same bit
for bit and the segments do not move.
"""
import gc
import os

import numpy as np

SAMPLING_RATE = 16000

# The detector's batches: the library runs its model on 10,000 windows at a time and carries the
# state from batch to batch, so pieces of exactly that size make exactly the same calls.
VAD_WINDOW = 512
VAD_CONTEXT = 64
VAD_BATCH = 10000


# Raw elementary streams: the demuxer's length for them is an estimate from the bit rate, not a
# length the file states.
ESTIMATED_LENGTH_FORMATS = {"aac", "ac3", "eac3", "dts", "mlp", "truehd"}


def audio_tracks(container):
    """The audio streams in the order they are tried: the one marked default (else the first),
    then the others in file order."""
    import av
    streams = list(container.streams.audio)
    marked = [s for s in streams if s.disposition & av.stream.Disposition.default]
    first = marked[0] if marked else streams[0] if streams else None
    return [first] + [s for s in streams if s is not first] if first is not None else []


def stated_duration(container, stream):
    """The length the file states for this audio stream itself, in seconds, else None: the
    stream's own duration, else Matroska's per-track DURATION tag; never the container's (the
    longest stream, often the video) and never an estimate from the bit rate."""
    if container.format.name in ESTIMATED_LENGTH_FORMATS:
        return None
    if stream.duration is not None and stream.time_base is not None:
        return float(stream.duration * stream.time_base)
    tag = stream.metadata.get("DURATION") or stream.metadata.get("duration")
    try:
        hours, minutes, seconds = tag.split(":")
        return int(hours) * 3600 + int(minutes) * 60 + float(seconds)
    except (AttributeError, ValueError):
        return None


class Outline:
    """What a file holds for transcription: its audio tracks (positions among the audio streams,
    in the order they are tried) with their stated lengths, and the container's length as a guess."""

    def __init__(self, tracks, stated, guess):
        self.tracks, self.stated, self.guess = tracks, stated, guess


def media_outline(path):
    import av
    with av.open(path, mode="r", metadata_errors="ignore") as container:
        audio = list(container.streams.audio)
        order = audio_tracks(container)
        guess = container.duration / 1_000_000 if container.duration is not None else None
        return Outline([audio.index(s) for s in order], [stated_duration(container, s) for s in order], guess)


# Fewer bytes a second than any audio codec needs (the lowest speech codecs take about 600): a
# header announcing more seconds than the file's size allows is not believed for the first array.
MIN_BYTES_PER_SECOND = 100


def first_capacity(path, expected_seconds):
    """Samples for the first array: the announced duration, but no more than the file can hold."""
    seconds = expected_seconds or 60
    try:
        seconds = min(seconds, max(60, os.path.getsize(path) / MIN_BYTES_PER_SECOND))
    except (OSError, TypeError, ValueError):
        pass
    return int(seconds * SAMPLING_RATE) + SAMPLING_RATE


def decode(path, report=lambda fraction: None, expected_seconds=None, track=0):
    """Audio track `track` (its position among the audio streams) as float32 mono samples at
    16 kHz, as faster_whisper.audio.decode_audio gives the first, held once: samples are converted
    as they come into an array that grows by a quarter when it is full."""
    import av
    from faster_whisper.audio import _group_frames, _ignore_invalid_frames, _resample_frames

    audio = np.empty(first_capacity(path, expected_seconds), dtype=np.float32)
    used = 0
    resampler = av.audio.resampler.AudioResampler(format="s16", layout="mono", rate=SAMPLING_RATE)
    with av.open(path, mode="r", metadata_errors="ignore") as container:
        frames = _resample_frames(_group_frames(_ignore_invalid_frames(container.decode(audio=track)), 500000), resampler)
        for frame in frames:
            samples = frame.to_ndarray().reshape(-1)
            if used + samples.size > audio.size:
                grown = np.empty(max(used + samples.size, audio.size + audio.size // 4), dtype=np.float32)
                grown[:used] = audio[:used]
                audio = grown
            # The library's conversion, on a part: the same float32 operations on the same values.
            audio[used:used + samples.size] = samples.astype(np.float32) / 32768.0
            used += samples.size
            if expected_seconds:
                report(min(1.0, used / (expected_seconds * SAMPLING_RATE)))
    del resampler
    gc.collect()  # the resampler's buffers are freed only by the collector (faster-whisper #390)
    if used < audio.size // 2:
        return audio[:used].copy()
    return audio[:used]


class _Length:
    """Stands for the audio in the library's detector: past the model call only the length is read."""

    def __init__(self, length):
        self.length = length
        self.shape = (length,)

    def __len__(self):
        return self.length

    def __array_function__(self, func, types, args, kwargs):
        if func is np.pad:
            return self
        return NotImplemented


class _Probabilities:
    def __init__(self, probabilities):
        self.probabilities = probabilities

    def __call__(self, audio):
        return self.probabilities


def speech_probabilities(audio, report=lambda fraction: None):
    """The detector's speech probability of every 512-sample window, batch by batch."""
    from faster_whisper import vad
    model = vad.get_vad_model()
    windows = audio.size // VAD_WINDOW + 1  # the library pads to the next multiple, always adding one
    h = np.zeros((1, 1, 128), dtype="float32")
    c = np.zeros((1, 1, 128), dtype="float32")
    outputs = []
    for first in range(0, windows, VAD_BATCH):
        last = min(first + VAD_BATCH, windows)
        # Windows first-1 .. last-1 of the padded audio: the one before the batch gives the context.
        start = max(0, (first - 1) * VAD_WINDOW)
        piece = np.zeros((last - first + (1 if first else 0)) * VAD_WINDOW, dtype=np.float32)
        available = audio[start:last * VAD_WINDOW]
        piece[:available.size] = available
        if last == windows:
            # The library zeroes the last 64 samples of the final window (its context slice is a
            # view of the audio); the model sees those zeros.
            piece[-VAD_CONTEXT:] = 0
        rows = piece.reshape(-1, VAD_WINDOW)
        context = np.zeros((last - first, VAD_CONTEXT), dtype=np.float32)
        if first:
            context[:] = rows[:-1, -VAD_CONTEXT:]
            rows = rows[1:]
        else:
            context[1:] = rows[:-1, -VAD_CONTEXT:]
        batch = np.concatenate([context, rows], 1)
        output, h, c = model.session.run(None, {"input": batch, "h": h, "c": c})
        outputs.append(output)
        report(last / windows)
    return np.concatenate(outputs, axis=0)


def detector_session():
    """The library's speech detector, loaded as the library loads it, without importing the
    library itself (which would load the speech engine too)."""
    import importlib.util
    import onnxruntime
    package = importlib.util.find_spec("faster_whisper").submodule_search_locations[0]
    options = onnxruntime.SessionOptions()
    options.inter_op_num_threads = 1
    options.intra_op_num_threads = 1
    options.enable_cpu_mem_arena = False
    options.log_severity_level = 4
    return onnxruntime.InferenceSession(os.path.join(package, "assets", "silero_vad_v6.onnx"),
                                        providers=["CPUExecutionProvider"], sess_options=options)


class SpeechStream:
    """The detector's speech probability of every 512-sample window of audio that arrives in
    blocks, with the state and context carried as speech_probabilities carries them. Only the
    probabilities are kept (4 bytes per 32 ms). The model's working memory grows with its batch
    (35 MB at 1,000 windows, 12 MB at 200), its speed hardly."""

    def __init__(self, batch=200):
        self.session = detector_session()
        self.batch = batch
        self.h = np.zeros((1, 1, 128), dtype="float32")
        self.c = np.zeros((1, 1, 128), dtype="float32")
        self.context = np.zeros(VAD_CONTEXT, dtype=np.float32)
        self.blocks, self.held = [], 0
        self.probabilities = []

    def add(self, block):
        self.blocks.append(np.asarray(block, np.float32))
        self.held += block.size
        if self.held >= self.batch * VAD_WINDOW:
            self._run(self.held // VAD_WINDOW)

    def finish(self):
        """Every window's probability; the last window is padded with zeros."""
        self.blocks.append(np.zeros(VAD_WINDOW - self.held % VAD_WINDOW, np.float32))
        self.held += self.blocks[-1].size
        self._run(self.held // VAD_WINDOW)
        return np.concatenate(self.probabilities) if self.probabilities else np.zeros(0, np.float32)

    def _run(self, windows):
        samples = np.concatenate(self.blocks)
        rows = samples[:windows * VAD_WINDOW].reshape(windows, VAD_WINDOW)
        context = np.empty((windows, VAD_CONTEXT), np.float32)
        context[0] = self.context
        context[1:] = rows[:-1, -VAD_CONTEXT:]
        output, self.h, self.c = self.session.run(
            None, {"input": np.concatenate([context, rows], 1), "h": self.h, "c": self.c})
        self.probabilities.append(output.reshape(-1))
        self.context = rows[-1, -VAD_CONTEXT:].copy()
        rest = samples[windows * VAD_WINDOW:]
        self.blocks, self.held = [rest], rest.size


def speech_chunks(audio, report=lambda fraction: None, options=None):
    """The library's speech chunks (start and end samples) with its default options, or with
    `options` (VadOptions' fields) where given."""
    from faster_whisper import vad
    probabilities = speech_probabilities(audio, report)
    original = vad.get_vad_model
    vad.get_vad_model = lambda: _Probabilities(probabilities)
    try:
        return vad.get_speech_timestamps(_Length(audio.size), vad.VadOptions(**(options or {})))
    finally:
        vad.get_vad_model = original


def gather_speech(audio, chunks):
    """The speech chunks one after another, moved in place to the front of `audio` (each chunk
    starts at or after where it goes, so nothing is overwritten before it is read). Returns a view."""
    used = 0
    for chunk in chunks:
        length = chunk["end"] - chunk["start"]
        if chunk["start"] != used:
            audio[used:used + length] = audio[chunk["start"]:chunk["end"]]  # numpy copies overlaps safely
        used += length
    return audio[:used]


# Spectrogram pieces: a multiple of every vector width the FFT uses, so that the frames fall into
# the same groups as in the whole computation; the rest after the last full piece joins that piece.
FRAMES_PER_PIECE = 4096


def spectrogram_pieces(frames):
    """The (first, last) frames of each piece: 4,096 wide, the last one up to 8,191."""
    starts = list(range(0, max(frames - FRAMES_PER_PIECE, 0) + 1, FRAMES_PER_PIECE)) or [0]
    return list(zip(starts, starts[1:] + [frames]))


class PiecewiseFeatures:
    """faster-whisper's FeatureExtractor, computing the short-time transforms piece by piece.

    The whole computation pads the samples with 160 zeros, reflects 200 samples at both ends,
    takes 400-sample frames every 160 samples, and applies the global maximum last. Here each
    piece of frames is cut from the same padded signal, so every frame holds the same numbers,
    and the framed samples and their transforms (3.2 KB a frame there) exist a piece at a time. The mel product is one product over all frames, as there: the matrix library's sums
    depend on the column's place in the product and on how its threads split it, so a product
    per piece would differ in the last bit and move segments.
    """

    def __init__(self, extractor, report=lambda fraction: None):
        self.extractor = extractor
        self.report = report

    def __getattr__(self, name):
        return getattr(self.extractor, name)

    def __call__(self, waveform, padding=160, chunk_length=None):
        e = self.extractor
        if chunk_length is not None:
            e.n_samples = chunk_length * e.sampling_rate
            e.nb_max_frames = e.n_samples // e.hop_length
        n_fft, hop = e.n_fft, e.hop_length
        half = n_fft // 2
        waveform = np.asarray(waveform, dtype=np.float32)
        length = waveform.size + padding  # the signal the library frames, before its reflection
        if length + 2 * half < n_fft or length <= half:
            return e(waveform, padding=padding, chunk_length=chunk_length)  # tiny: nothing to save
        frames = 1 + (length + 2 * half - n_fft) // hop
        window = np.hanning(n_fft + 1)[:-1].astype("float32")

        # The library's layout (bins by frames, frames contiguous): the product takes the same path.
        magnitudes = np.empty((n_fft // 2 + 1, frames - 1), dtype=np.float32, order="F")
        signal = _PaddedSignal(waveform, padding, half)
        for first, last in spectrogram_pieces(frames - 1):
            samples = signal.slice(first * hop, (last - 1) * hop + n_fft)
            columns = np.lib.stride_tricks.as_strided(samples, (1, last - first, n_fft),
                                                      (samples.strides[0] * samples.size, hop * samples.strides[0],
                                                       samples.strides[0]))
            stft = np.fft.rfft(columns * window, n=n_fft, axis=-1).transpose((0, 2, 1)).squeeze(0).astype("complex64")
            magnitudes[:, first:last] = np.abs(stft) ** 2
            self.report(last / (frames - 1))
        log_spec = e.mel_filters @ magnitudes
        del magnitudes
        np.clip(log_spec, 1e-10, None, out=log_spec)
        np.log10(log_spec, out=log_spec)
        np.maximum(log_spec, log_spec.max() - 8.0, out=log_spec)
        log_spec += 4.0
        log_spec /= 4.0
        return log_spec


class _PaddedSignal:
    """The library's framed signal without building it: reflect(half) + samples + zeros + reflect(half)."""

    def __init__(self, samples, zeros, half):
        self.samples, self.zeros, self.half = samples, zeros, half
        self.inner = samples.size + zeros

    def inner_value(self, i):
        return self.samples[i] if i < self.samples.size else np.float32(0)

    def slice(self, a, b):
        out = np.empty(b - a, dtype=np.float32)
        half, inner, n = self.half, self.inner, self.samples.size
        for start, stop, kind in ((a, min(b, half), "left"), (max(a, half), min(b, half + inner), "middle"),
                                  (max(a, half + inner), b, "right")):
            if start >= stop:
                continue
            target = out[start - a:stop - a]
            if kind == "middle":
                lo, hi = start - half, stop - half
                real = min(hi, n)
                if lo < real:
                    target[:real - lo] = self.samples[lo:real]
                target[max(0, real - lo):] = 0
            else:
                # Reflection without the edge sample: left index j -> half - j; right -> mirrored.
                for k, position in enumerate(range(start, stop)):
                    if kind == "left":
                        i = half - position
                    else:
                        i = inner - 2 - (position - half - inner)
                    target[k] = self.inner_value(i)
        return out
