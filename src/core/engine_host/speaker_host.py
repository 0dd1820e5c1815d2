"""Speaker host: which voice speaks each of a transcript's segments, behind the JSON-lines protocol.

Request {"op": "label", "path" | "path_hex": media, "track": place in the tracks' order (from 0),
"segments": [[start, end], ...], "speakers": null | N, "model": voice model file}. Events
{"event": "progress", "done": fraction} while it works; the answer {"labels": [...], "count": n}
(labels 0, 1, … by first appearance). Errors: kind "voice_model" (the model file is missing or
damaged), "media" (the audio cannot be read).
"""
import os

# One thread unless the program asks for more: numpy's BLAS reads this when it loads.
for _name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_name, os.environ.get("SERINOTA_SPEAKER_THREADS", "1"))

import long_audio  # noqa: E402
import speakers  # noqa: E402
from host_protocol import Channel, serve  # noqa: E402

# How a request's time divides: reading the audio, the embeddings, the clustering.
READ_SHARE = 0.1
EMBED_SHARE = 0.85


class HostError(Exception):
    def __init__(self, kind, error):
        super().__init__(str(error) or type(error).__name__)
        self.kind = kind


def media_path(request):
    if "path_hex" in request:
        return os.fsdecode(bytes.fromhex(request["path_hex"]))
    return request["path"]


def audio_length(path):
    """The length the file announces, in seconds, else None."""
    try:
        outline = long_audio.media_outline(path)
    except Exception:  # read again below, where a damaged file says why
        return None
    return outline.stated[0] if outline.stated and outline.stated[0] else outline.guess


def audio_blocks(path, place, report):
    """The track's samples at 16 kHz mono in blocks, and how far the file is read (0 to 1)."""
    import av
    with av.open(path, mode="r", metadata_errors="ignore") as container:
        order = long_audio.audio_tracks(container)
        if not order:
            raise HostError("media", "no audio stream")
        stream = order[min(place, len(order) - 1)]
        total = float(container.duration / 1_000_000) if container.duration else None
        resampler = av.AudioResampler(format="flt", layout="mono", rate=speakers.SAMPLING_RATE)
        for frame in container.decode(stream):
            for out in resampler.resample(frame):
                yield out.to_ndarray().reshape(-1)
            if total and frame.time is not None:
                report(min(frame.time / total, 1.0))
        for out in resampler.resample(None):
            yield out.to_ndarray().reshape(-1)


class Labeler:
    def __init__(self, answer):
        self.answer = answer

    def operations(self):
        return {"label": self.label}

    def label(self, request):
        try:
            encoder = speakers.load_encoder(request["model"])
        except speakers.ModelError as error:
            raise HostError("voice_model", error)
        last = [-1]

        def report(fraction):
            percent = int(fraction * 100)
            if percent != last[0]:
                last[0] = percent
                self.answer(event="progress", done=percent / 100)

        path = media_path(request)
        mel_stream = speakers.MelStream(audio_length(path))
        speech_stream = long_audio.SpeechStream()
        try:
            for block in audio_blocks(path, int(request.get("track", 0)),
                                      lambda f: report(READ_SHARE * f)):
                mel_stream.add(block)
                speech_stream.add(block)
        except HostError:
            raise
        except MemoryError:
            raise
        except Exception as error:
            raise HostError("media", error)
        mel, energy = mel_stream.finish()
        speech = speakers.speech_frames(speech_stream.finish(), mel.shape[0])
        segments = [(float(start), float(end)) for start, end in request["segments"]]
        if not segments:
            return {"labels": [], "count": 0}
        cues = speakers.cue_frames(segments, speech, mel.shape[0])
        embeddings = speakers.embed_cues(encoder, mel, energy, cues, lambda f: report(READ_SHARE + EMBED_SHARE * f))
        del mel, energy
        count = request.get("speakers")
        labels, found = speakers.label_segments(cues, embeddings, int(count) if count else None)
        report(1.0)
        return {"labels": labels, "count": found}


def main():
    channel = Channel()
    serve(channel, Labeler(channel.answer).operations())


if __name__ == "__main__":
    main()
