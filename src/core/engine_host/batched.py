"""The fast road: the speech windows decoded several at a time through the encoder and the
decoder together (faster-whisper's BatchedInferencePipeline.forward), in bounded memory.

The library's own batched transcribe makes every window's spectrogram and a copy of its samples
before it decodes the first (on three hours, gigabytes), and decodes without time tokens: one
segment per window of up to 30 s, and the decoder, asked for the text of a whole window at
once, stops early and drops words. Here the windows are cut from the speech already gathered in
place (as on the sequential road), each batch's spectrograms are made when it is decoded, every
window is decoded with its time tokens (segments of sentence length with their own times), and
a window whose text looks like a failed decoding (a repetition loop, a very unlikely text, or
nothing where there was speech) is decoded again on its own with the library's temperature
fallback, as the sequential road would.
"""
import bisect

import numpy as np

SAMPLING_RATE = 16000
WINDOW_SECONDS = 30
# The detector's settings for windows that a batch can take whole: no speech chunk longer than
# a window, cut at shorter pauses than the sequential road needs.
VAD_FOR_WINDOWS = {"max_speech_duration_s": WINDOW_SECONDS, "min_silence_duration_ms": 160}
# A window whose decoding ended more than this before the window's end is decoded on from there.
REST_SAMPLES = SAMPLING_RATE
MAX_PASSES = 4


def batch_size(model_name_or_path):
    """Windows per batch. Every window holds its beams' caches, so memory grows with the batch
    while, on a CPU, speed hardly does (tiny.en on two CPUs: batches of 2, 4 and 8 equally fast,
    the host 80, 230 and 340 MB above the sequential road on 2.5 minutes): the largest batch that
    stays about 300 MB above the sequential road for the model in use."""
    name = str(model_name_or_path).lower()
    if "large" in name or "turbo" in name or "medium" in name:
        return 1
    if "small" in name:
        return 2
    return 4


def windows_of(chunks):
    """Consecutive speech chunks, in the gathered audio's samples, joined into windows of at most
    30 s: [(start, end)]. A window ends after the chunk followed by the longest pause of its last
    third, not after the last chunk that fits: the last chunk that fits is often the first word of
    a sentence, which the window's decoder then hears cut off. A chunk longer than a window (its
    padding can make it so) is cut."""
    limit = WINDOW_SECONDS * SAMPLING_RATE
    ends, at = [], 0  # each chunk's end in the gathered audio, and the pause after it
    for i, chunk in enumerate(chunks):
        at += chunk["end"] - chunk["start"]
        ends.append((at, chunks[i + 1]["start"] - chunk["end"] if i + 1 < len(chunks) else 0))
    positions = [end for end, _ in ends]
    windows, start = [], 0
    while at - start > limit:
        inside = ends[bisect.bisect_right(positions, start):bisect.bisect_right(positions, start + limit)]
        fitting = [(pause, end) for end, pause in inside]
        late = [cut for cut in fitting if cut[1] >= start + 2 * limit // 3]
        end = max(late)[1] if late else fitting[-1][1] if fitting else start + limit
        windows.append((start, end))
        start = end
    if at > start:
        windows.append((start, at))
    return windows


def options_for(tokenizer, settings):
    from faster_whisper.transcribe import TranscriptionOptions, get_suppressed_tokens
    return TranscriptionOptions(
        beam_size=settings.get("beam_size", 5), best_of=5, patience=1, length_penalty=1, repetition_penalty=1,
        no_repeat_ngram_size=0, log_prob_threshold=-1.0, no_speech_threshold=0.6, compression_ratio_threshold=2.4,
        condition_on_previous_text=False, prompt_reset_on_temperature=0.5, temperatures=[0.0], initial_prompt=None,
        prefix=None, suppress_blank=True, suppress_tokens=get_suppressed_tokens(tokenizer, [-1]),
        without_timestamps=False, max_initial_timestamp=0.0, word_timestamps=False,
        prepend_punctuations="\"'“¿([{-", append_punctuations="\"'.。,，!！?？:：”)]}、", multilingual=False,
        max_new_tokens=None, clip_timestamps=[], hallucination_silence_threshold=None, hotwords=None)


def failed(window_segments, options):
    """Whether a window's decoding looks failed, as the sequential road's fallback judges one."""
    from faster_whisper.transcribe import get_compression_ratio
    if not window_segments:
        return True
    text = "".join(segment["text"] for segment in window_segments)
    if get_compression_ratio(text) > options.compression_ratio_threshold:
        return True
    first = window_segments[0]
    return first["avg_logprob"] < options.log_prob_threshold and first["no_speech_prob"] < options.no_speech_threshold


def language_of(model, gathered, windows, settings):
    """The language asked for, else the one the model hears in the first window."""
    language = settings.get("language")
    if language:
        return language if model.model.is_multilingual else "en"
    if not model.model.is_multilingual or not windows:
        return "en"
    start, end = windows[0]
    features = model.feature_extractor(gathered[start:end])
    language, _, _ = model.detect_language(features=features, language_detection_segments=1,
                                           language_detection_threshold=0.5)
    return language


def segments(model, gathered, chunks, settings, size):
    """The segments of the gathered speech in the gathered audio's times (restore them with the
    chunks as on the sequential road), and the language, decoded `size` windows at a time."""
    from faster_whisper.tokenizer import Tokenizer
    from faster_whisper.transcribe import BatchedInferencePipeline, Segment, pad_or_trim
    windows = windows_of(chunks)
    language = language_of(model, gathered, windows, settings)
    tokenizer = Tokenizer(model.hf_tokenizer, model.model.is_multilingual, task=settings.get("task", "transcribe"),
                          language=language)
    options = options_for(tokenizer, settings)
    pipeline = BatchedInferencePipeline(model)

    def decode(pieces):
        """Each piece (start, end) of the gathered samples decoded, `size` at a time: its segments."""
        found = []
        for first in range(0, len(pieces), size):
            batch = pieces[first:first + size]
            features = np.stack([pad_or_trim(model.feature_extractor(gathered[start:end])[..., :-1])
                                 for start, end in batch])
            metadata = [{"offset": start / SAMPLING_RATE, "duration": (end - start) / SAMPLING_RATE, "segments": []}
                        for start, end in batch]
            for (start, end), piece in zip(batch, pipeline.forward(features, tokenizer, metadata, options)):
                found.append([clamped(segment, start, end) for segment in piece])
        return found

    def window_segments(batch):
        """The segments of a batch of windows, each window whole: where the decoder ended before
        its window did (its last time token short of the end), the rest of the window is decoded
        again, as the sequential road's next window would start there."""
        results = [[] for _ in batch]
        pending = list(range(len(batch)))
        pieces = list(batch)
        for _ in range(MAX_PASSES):
            decoded = decode([pieces[i] for i in pending])
            rest = []
            for i, found in zip(pending, decoded):
                start, end = pieces[i]
                if failed(found, options):
                    found = again(model, gathered[start:end], start / SAMPLING_RATE, language, settings)
                    results[i] += found
                    continue
                results[i] += found
                reached = int(round(found[-1]["end"] * SAMPLING_RATE)) if found else start
                if end - reached > REST_SAMPLES:
                    pieces[i] = (max(reached, start + 1), end)
                    rest.append(i)
            if not rest:
                break
            pending = rest
        return results

    def generate():
        number = 0
        for first in range(0, len(windows), size):
            for result in window_segments(windows[first:first + size]):
                for segment in result:
                    number += 1
                    yield Segment(id=number, seek=segment["seek"], start=round(segment["start"], 3),
                                  end=round(segment["end"], 3), text=segment["text"], tokens=segment["tokens"],
                                  avg_logprob=segment["avg_logprob"], compression_ratio=segment["compression_ratio"],
                                  no_speech_prob=segment["no_speech_prob"], words=None, temperature=0.0)

    return generate(), language


def clamped(segment, start, end):
    """A segment inside the piece it was decoded from: a time token past the piece's samples (the
    decoder hears the padding) would otherwise land in the next piece's speech, and its cue
    overlap the next one."""
    first, last = start / SAMPLING_RATE, end / SAMPLING_RATE
    segment["start"] = min(max(segment["start"], first), last)
    segment["end"] = min(max(segment["end"], segment["start"]), last)
    return segment


def again(model, samples, offset, language, settings):
    """One window decoded on its own, with the library's temperature fallback."""
    found, _ = model.transcribe(samples, language=language, task=settings.get("task", "transcribe"),
                                beam_size=settings.get("beam_size", 5), vad_filter=False,
                                condition_on_previous_text=False, without_timestamps=False)
    return [{"seek": int(offset * 100), "start": offset + s.start, "end": offset + min(s.end, samples.size / SAMPLING_RATE),
             "text": s.text, "tokens": s.tokens, "avg_logprob": s.avg_logprob,
             "compression_ratio": s.compression_ratio, "no_speech_prob": s.no_speech_prob} for s in found]
