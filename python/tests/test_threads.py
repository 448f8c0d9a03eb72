"""Decoding releases the GIL: four threads decode the corpus to the same arrays as one thread, and
the strips of one image shared out to four threads give the image. The wall times of one and four
threads are printed as a benchmark line, not checked."""

import time
from concurrent.futures import ThreadPoolExecutor

import numpy
import pytest

import pellix
from conftest import with_strip_data


def test_four_threads_decode_the_corpus_as_one_does(corpus, capsys):
    encoded = [(pellix.encode(image, mode=1), None) for _, image in corpus]
    encoded += [(pellix.encode(image, threshold=128), image < 128) for _, image in corpus]
    jobs = encoded * 4  # enough work for the threads to share

    def decode(job):
        return pellix.decode(job[0], reference=job[1])

    start = time.perf_counter()
    alone = [decode(job) for job in jobs]
    one = time.perf_counter() - start
    with ThreadPoolExecutor(max_workers=4) as pool:
        start = time.perf_counter()
        shared = list(pool.map(decode, jobs))
        four = time.perf_counter() - start
    assert all((a == b).all() for a, b in zip(alone, shared))
    with capsys.disabled():
        print(f"\n[ bench ] {len(jobs)} decodes: 1 thread {one * 1000:.1f} ms, 4 threads {four * 1000:.1f} ms "
              f"({one / four:.2f}x)")


def test_strips_shared_out_to_threads_give_the_whole_image(corpus):
    for name, image in corpus:
        for options, mask in (({"mode": 1}, None), ({"threshold": 128}, image < 128)):
            plx = pellix.encode(image, strip_rows=32, **options)
            assert (pellix.decode(plx, mask, threads=4) == pellix.decode(plx, mask)).all(), name


def test_a_failing_strip_fails_the_parallel_decode():
    image = numpy.zeros((128, 16), numpy.uint8)
    plx = pellix.encode(image, mode=1, strip_rows=32)
    cut = with_strip_data(plx, 2, lambda data: data[: len(data) // 2])
    with pytest.raises(pellix.Error, match=r"strip 2 \(rows 64-95\): (the compressed data ended|The PellixLossless compressed data is corrupt)"):
        pellix.decode(cut, threads=4)
