"""Computations from several Python threads, progress reports, and Ctrl-C
(SIGINT) during a computation."""

import multiprocessing
import os
import signal
import threading

import numpy as np
import pytest

import korvu

BEAM = korvu.sample_beam(korvu.Inputs(nmc=20000), seed=4242)
JOBS = {
    "cut": lambda: korvu.coherence_cut(korvu.Inputs(mesh_size=128), beam=BEAM).mu,
    "map HOR": lambda: korvu.coherence_map(korvu.Inputs(mesh_size=64, plane="HOR"), beam=BEAM).mu,
    "map 2D": lambda: korvu.coherence_map(korvu.Inputs(mesh_size=24, plane="2D"), beam=BEAM).cross,
    "quadrature": lambda: korvu.coherence_cut(korvu.Inputs(mesh_size=64, pixel_size=4.0), method="quadrature").mu,
    "modes": lambda: korvu.modes(korvu.Inputs(mesh_size=96), beam=BEAM, count=4).profiles,
}


def test_threads_computing_at_once_give_the_results_of_one_after_the_other():
    names = list(JOBS) * 2
    alone = {name: JOBS[name]() for name in JOBS}
    together = [None] * len(names)
    start = threading.Barrier(len(names))

    def work(k):
        start.wait()
        together[k] = JOBS[names[k]]()

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(names))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(together[k], alone[name]) for k, name in enumerate(names))


def _job(name):
    return JOBS[name]()


def test_a_fork_pool_computes_after_the_parent_has_computed():
    """multiprocessing with fork: the children inherit an OpenMP runtime whose
    threads they do not have; they compute on one thread, the same bits."""
    alone = {name: JOBS[name]() for name in JOBS}
    with multiprocessing.get_context("fork").Pool(2) as pool:
        forked = pool.map_async(_job, list(JOBS)).get(timeout=120)  # a hang fails here
    assert all(np.array_equal(forked[k], alone[name]) for k, name in enumerate(JOBS))


@pytest.mark.parametrize("inputs, pairs", [(korvu.Inputs(mesh_size=50), 50),
                                           (korvu.Inputs(mesh_size=20, plane="2D"), 400)])
def test_progress_reports_pairs_done_of_all(inputs, pairs):
    calls = []
    compute = korvu.coherence_map if inputs.plane == "2D" else korvu.coherence_cut
    compute(inputs, beam=BEAM, progress=lambda done, total: calls.append((done, total)))
    assert calls[-1] == (pairs, pairs)
    assert all(total == pairs and 0 <= done <= total for done, total in calls)
    assert [done for done, _ in calls] == sorted(done for done, _ in calls)


def interrupt_soon():
    """Sends SIGINT to this process from another thread, a moment from now."""
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


@pytest.mark.parametrize("with_progress", [False, True])
def test_ctrl_c_stops_a_computation_and_the_interpreter_goes_on(with_progress):
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    reference = JOBS["cut"]()
    long_beam = korvu.sample_beam(korvu.Inputs(nmc=1000000), seed=7)
    inputs = korvu.Inputs(mesh_size=32, plane="2D")  # 1024 points: about half a minute uninterrupted
    calls = []
    if with_progress:
        # The signal is sent once the computation has reported its first tile.
        def progress(done, total):
            if not calls:
                threading.Thread(target=os.kill, args=(os.getpid(), signal.SIGINT)).start()
            calls.append(done)
    else:
        progress = None
        timer = interrupt_soon()
    with pytest.raises(KeyboardInterrupt):
        korvu.modes(inputs, beam=long_beam, progress=progress)
    if not with_progress:
        timer.join()
    assert np.array_equal(JOBS["cut"](), reference)


def test_ctrl_c_while_waiting_for_another_threads_computation():
    long_beam = korvu.sample_beam(korvu.Inputs(nmc=1000000), seed=7)
    computing, stop, outcome = threading.Event(), threading.Event(), []

    def progress(done, total):
        computing.set()
        return not stop.is_set()

    def background():
        try:
            korvu.modes(korvu.Inputs(mesh_size=32, plane="2D"), beam=long_beam, progress=progress)
        except korvu.Error as error:
            outcome.append(str(error))

    thread = threading.Thread(target=background)
    thread.start()
    computing.wait()
    timer = interrupt_soon()
    with pytest.raises(KeyboardInterrupt):
        JOBS["cut"]()  # waits for the other thread's computation
    stop.set()
    thread.join()
    timer.join()
    assert outcome == ["Interrupted"]
