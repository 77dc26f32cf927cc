// The two mechanisms every parallel computation of the core stands on: the
// fixed-partition reduction (fixed tasks, partial sums added in task order)
// and the progress reporter with its interruption between tiles.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "beam/BeamGenerator.h"
#include "beam/PhaseSpace.h"
#include "coherence/Coherence.h"
#include "coherence/Modes.h"
#include "model/PairMesh.h"
#include "coherence/Quadrature.h"
#include "common/Error.h"
#include "common/FixedPartition.h"
#include "common/ProgressReporter.h"
#include "model/Inputs.h"
#include "model/Parameters.h"

namespace {

using korvu::Error;
using korvu::FixedTasks;
using korvu::ProgressCallback;
using korvu::ProgressReporter;

// Runs `body` with one thread and then with several, restoring the setting.
template <typename Body>
void withOneAndManyThreads(Body&& body) {
    const int all = omp_get_max_threads();
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        body(threads);
    }
    omp_set_num_threads(all);
}

// Partial sums whose total depends on the order of addition, with the total
// in task order worked out by hand (1e16 + 1 rounds to 1e16: ulp(1e16) = 2 and
// the tie goes to the even 1e16).
struct OrderCase {
    std::vector<double> partials;
    double inTaskOrder;
};

const OrderCase kOrderCases[] = {
    // ((1e16 + 1) - 1e16) + 1 = 1; backwards 0, pairwise 0.
    {{1e16, 1.0, -1e16, 1.0}, 1.0},
    // ((1 + 1e16) + 1) - 1e16 = 0 (each 1 lost against 1e16); backwards 1.
    {{1.0, 1e16, 1.0, -1e16}, 0.0},
    // 1 + 2^-53 rounds to 1, twice: 1; added from the small end 1 + 2^-52.
    {{1.0, 0x1p-53, 0x1p-53}, 1.0},
    // One partial: itself.
    {{0.1}, 0.1},
};

TEST(FixedPartition, AddsThePartialSumsInTaskOrderForAnyThreadCount) {
    withOneAndManyThreads([](int threads) {
        for (const OrderCase& c : kOrderCases) {
            // Task k forms partial k of three elements (the same value, so
            // that a chunk of elements is added as one element is).
            const int tasks = static_cast<int>(c.partials.size());
            const std::size_t elements = 3;
            std::vector<double> partial(elements * tasks, -1.0);
            korvu::runTasks(tasks, [&](std::int64_t task) {
                for (std::size_t e = 0; e < elements; ++e) partial[task * elements + e] = c.partials[task];
            });
            std::vector<double> total(elements, -1.0);
            korvu::addInOrder(partial.data(), elements, tasks, total.data(), 1, elements);
            EXPECT_EQ(total[0], -1.0) << "outside [first, last)";
            for (std::size_t e = 1; e < elements; ++e) EXPECT_EQ(total[e], c.inTaskOrder) << threads << " threads";
        }
    });
}

TEST(FixedPartition, RunsEveryTaskOfEveryPartOnce) {
    // Parts of 3, 0 and 2 tasks: tasks 0-2 are part 0's, 3-4 part 2's.
    const std::vector<std::pair<int, std::int64_t>> expected = {{0, 0}, {0, 1}, {0, 2}, {2, 0}, {2, 1}};
    withOneAndManyThreads([&](int threads) {
        FixedTasks tasks;
        EXPECT_EQ(tasks.addPart(3), 0);
        EXPECT_EQ(tasks.addPart(0), 1);
        EXPECT_EQ(tasks.addPart(2), 2);
        ASSERT_EQ(tasks.size(), 5);
        std::vector<std::atomic<int>> runs(5);
        std::vector<std::pair<int, std::int64_t>> seen(5, {-1, -1});
        korvu::runTasks(tasks, [&](int part, std::int64_t local) {
            const std::int64_t task = tasks.first(part) + local;
            ++runs[task];
            seen[task] = {part, local};
        });
        for (int t = 0; t < 5; ++t) EXPECT_EQ(runs[t].load(), 1) << "task " << t << ", " << threads << " threads";
        EXPECT_EQ(seen, expected);
    });
}

TEST(FixedPartition, AnExceptionOfATaskComesBack) {
    withOneAndManyThreads([](int threads) {
        try {
            korvu::runTasks(64, [](std::int64_t task) {
                if (task == 37) throw Error("Unable to allocate coherent modes memory");
            });
            ADD_FAILURE() << "no exception, " << threads << " threads";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to allocate coherent modes memory");
        }
    });
}

using Calls = std::vector<std::pair<long long, long long>>;

// Reports (done, total) and says stop at call `stopAt` (0: never).
struct Recorder {
    int stopAt = 0;
    Calls calls;
    std::vector<std::thread::id> threads;
    std::mutex lock;

    ProgressCallback callback() {
        return [this](long long done, long long total) {
            const std::lock_guard<std::mutex> hold(lock);
            calls.emplace_back(done, total);
            threads.push_back(std::this_thread::get_id());
            return stopAt == 0 || static_cast<int>(calls.size()) < stopAt;
        };
    }
};

TEST(ProgressReporter, ALoopOnTheCallingThreadReportsEachStepAndStopsAtOnce) {
    // 4 steps reported as 10 work items: 10 k / 4 rounded down.
    const Calls all = {{2, 10}, {5, 10}, {7, 10}, {10, 10}};
    struct Case {
        int stopAt;
        int stepsRun;  // steps begun before the loop ended
        bool interrupted;
    };
    for (const Case& c : {Case{0, 4, false}, Case{1, 1, true}, Case{3, 3, true}}) {
        Recorder recorder;
        recorder.stopAt = c.stopAt;
        const ProgressCallback callback = recorder.callback();
        ProgressReporter progress(callback, 10, 4);
        int stepsRun = 0;
        std::string error;
        try {
            for (int step = 0; step < 4; ++step) {
                ++stepsRun;
                progress.interruptOrContinue();
            }
        } catch (const Error& e) {
            error = e.what();
        }
        EXPECT_EQ(stepsRun, c.stepsRun);
        EXPECT_EQ(error, c.interrupted ? "Interrupted" : "");
        const Calls reported(all.begin(), all.begin() + c.stepsRun);
        EXPECT_EQ(recorder.calls, reported);
    }
}

// Tasks of tiles on all threads, each tile one step, each task checking
// between its tiles; the callback stops at its call `stopAt`.
struct TileRun {
    Recorder recorder;
    std::atomic<int> tilesRun{0};
    std::string error;
};

void runTiles(TileRun& run, int tasks, int tilesPerTask) {
    const ProgressCallback callback = run.recorder.callback();
    ProgressReporter progress(callback, 1000, static_cast<long long>(tasks) * tilesPerTask);
    try {
        korvu::runTasks(tasks, [&](std::int64_t) {
            for (int tile = 0; tile < tilesPerTask && !progress.stopped(); ++tile) {
                ++run.tilesRun;
                progress.stepDone();
            }
        });
        progress.finish();
    } catch (const Error& e) {
        run.error = e.what();
    }
}

TEST(ProgressReporter, ParallelTasksReportOnTheCallingThreadOnlyAndEndWithTheWhole) {
    withOneAndManyThreads([](int threads) {
        TileRun run;
        runTiles(run, 16, 8);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.tilesRun.load(), 128);
        ASSERT_FALSE(run.recorder.calls.empty());
        // The last call is the whole work; the others count up within it.
        EXPECT_EQ(run.recorder.calls.back(), std::make_pair(1000LL, 1000LL));
        long long last = 0;
        for (const auto& [done, total] : run.recorder.calls) {
            EXPECT_EQ(total, 1000);
            EXPECT_GE(done, last);
            last = done;
        }
        for (const std::thread::id& id : run.recorder.threads)
            EXPECT_EQ(id, std::this_thread::get_id()) << threads << " threads";
        if (threads == 1) {
            EXPECT_EQ(run.recorder.calls.size(), 129u);  // each tile, then the whole
        }
    });
}

TEST(ProgressReporter, AStopEndsTheTasksBetweenTilesAndSurfacesInterrupted) {
    withOneAndManyThreads([](int threads) {
        // One thread: stop at the third tile. Several: at the first call,
        // which comes (from a tile or from the end of the work) whichever
        // tasks the calling thread happens to take.
        TileRun run;
        run.recorder.stopAt = threads == 1 ? 3 : 1;
        runTiles(run, 16, 8);
        EXPECT_EQ(run.error, "Interrupted");
        // Never asked again once it said stop, not even for the whole work.
        EXPECT_EQ(run.recorder.calls.size(), static_cast<std::size_t>(run.recorder.stopAt)) << threads << " threads";
        // One thread: the three tiles reported, then no tile more.
        if (threads == 1) {
            EXPECT_EQ(run.tilesRun.load(), 3);
        }
    });
}

TEST(ProgressReporter, WithoutACallbackNothingStops) {
    const ProgressCallback none;
    ProgressReporter progress(none, 10);
    for (int step = 0; step < 10; ++step) progress.interruptOrContinue();
    EXPECT_TRUE(progress.stepDone());
    EXPECT_NO_THROW(progress.finish());
}

// Every computation of the core on a small beam: the callback runs on the
// calling thread only, a run that is never stopped ends with the whole work
// (done == total), and one stopped at the first call throws
// Error("Interrupted") without asking again.
TEST(ProgressReporter, EveryComputationReportsOnTheCallingThreadAndStopsWhenAsked) {
    korvu::Inputs in;
    in.beam.nmc = 20000;
    in.observer.meshSize = 9;
    in.observer.x0 = 2.0;
    const korvu::DerivedParameters d = korvu::deriveParameters(in);
    korvu::PhaseSpace beam(in.beam.nmc);
    korvu::BeamGenerator(1234567u, 7654321u).fill(in.beam, d, beam);
    const korvu::FieldBlock field = korvu::fieldBlock(d.hatZ, d.hatC);
    const auto meshOf = [&](korvu::Plane plane) {
        korvu::ObserverInputs o = in.observer;
        o.plane = plane;
        return o;
    };
    const korvu::PairMesh cut = korvu::pairMesh(in.observer, d);
    const korvu::PairMesh lines = cut;  // a map of the VER plane: two lines
    const korvu::PairMesh grid = korvu::pairMesh(meshOf(korvu::Plane::Map), d);
    const korvu::ModeMesh modeLine = korvu::modeMesh(in.observer, d);
    const korvu::ModeMesh modeGrid = korvu::modeMesh(meshOf(korvu::Plane::Map), d);
    const korvu::Backend engine = korvu::engineAvailable() ? korvu::Backend::Engine : korvu::Backend::PerPair;

    struct Case {
        const char* label;
        std::function<void(const ProgressCallback&)> run;
        bool endsWithTheWhole;  // the quadrature ends at the level that meets the tolerance
    };
    const auto options = [](korvu::Backend backend, const ProgressCallback& callback) {
        korvu::CoherenceOptions o;
        o.backend = backend;
        o.progress = callback;
        return o;
    };
    const std::vector<Case> cases = {
        {"cut",
         [&](const ProgressCallback& c) { korvu::coherenceCut(beam.deviceView(), field, cut, options(engine, c)); },
         true},
        {"map of two lines",
         [&](const ProgressCallback& c) { korvu::coherenceMap(beam.deviceView(), field, lines, options(engine, c)); },
         true},
        {"2D map",
         [&](const ProgressCallback& c) { korvu::coherenceMap(beam.deviceView(), field, grid, options(engine, c)); },
         true},
        {"per-pair cut",
         [&](const ProgressCallback& c) {
             korvu::coherenceCut(beam.deviceView(), field, cut, options(korvu::Backend::PerPair, c));
         },
         true},
        {"dense modes",
         [&](const ProgressCallback& c) {
             korvu::coherentModes(beam.hostView(), field, modeLine, 2, c, korvu::ModesMethod::Dense);
         },
         true},
        {"randomized modes",
         [&](const ProgressCallback& c) {
             korvu::coherentModes(beam.hostView(), field, modeGrid, 2, c, korvu::ModesMethod::Randomized);
         },
         true},
        {"quadrature map",
         [&](const ProgressCallback& c) {
             korvu::QuadratureOptions o;
             o.progress = c;
             korvu::coherenceMapQuadrature(d, cut, o);
         },
         false},
    };
    withOneAndManyThreads([&](int threads) {
        for (const Case& c : cases) {
            Recorder whole;
            c.run(whole.callback());
            ASSERT_FALSE(whole.calls.empty()) << c.label;
            for (const std::thread::id& id : whole.threads) EXPECT_EQ(id, std::this_thread::get_id()) << c.label;
            long long last = 0;
            for (const auto& [done, total] : whole.calls) {
                EXPECT_GE(done, last) << c.label;
                EXPECT_LE(done, total) << c.label;
                last = done;
            }
            if (c.endsWithTheWhole) {
                EXPECT_EQ(whole.calls.back().first, whole.calls.back().second) << c.label;
            }

            Recorder stopped;
            stopped.stopAt = 1;
            std::string error;
            try {
                c.run(stopped.callback());
            } catch (const Error& e) {
                error = e.what();
            }
            EXPECT_EQ(error, "Interrupted") << c.label << ", " << threads << " threads";
            EXPECT_EQ(stopped.calls.size(), 1u) << c.label << ", " << threads << " threads";
        }
    });
}

}  // namespace
