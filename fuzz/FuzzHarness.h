// Harnesses that feed arbitrary bytes to the two text readers of a run (the
// configuration files and the phase-space file). They are shared by the
// libFuzzer targets and by the test that replays the seed corpora.
//
// Every outcome the system allows returns normally: a run that reads its
// input, and a run that ends on a fatal error (the fatal exit is routed
// through a hook that unwinds back into the harness). A broken invariant of
// the reader is reported on standard error and aborts the process.
#ifndef KORVU_FUZZ_HARNESS_H
#define KORVU_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvu::fuzz {

// For its lifetime: a private temporary directory is the working directory,
// standard output goes to /dev/null and a fatal error unwinds instead of
// ending the process. Everything is restored on destruction.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
    int savedStdout_ = -1;
};

// The first byte selects the configuration file (undulator, electron beam,
// observer) that receives the remaining bytes; the other two hold the
// defaults. Then one object is constructed, configured and deleted.
// Returns true when configure ended on a fatal error.
bool runConfigInput(const std::uint8_t* data, std::size_t size);

// The bytes are the phase-space file; the file is counted, the phase space
// allocated, filled from the file and released. The numbers of the bytes are
// also read twice, by the reader's number scanner and by the classic-locale
// stream extraction, which must agree.
// Returns true when the run ended on a fatal error.
bool runPhaseSpaceInput(const std::uint8_t* data, std::size_t size);

// The bytes are one `--set` argument, KEY=text, split at the first '=' as
// the korvu program splits it (no '=': the whole is the key, the text empty),
// and set by setConfigValue with the source "--set". Only korvu::Error may
// escape, with the documented message (an unknown key, a refused number, a
// wrong word); a number is accepted exactly when the classic-locale stream
// extraction of its type reads the whole text, and then holds that value bit
// for bit; a word only when the text is one of its words; a refused text
// leaves the input unchanged, and no text changes another input.
// Returns true when the argument was refused. Needs no Sandbox.
bool runSetValueInput(const std::uint8_t* data, std::size_t size);

}  // namespace korvu::fuzz

#endif
