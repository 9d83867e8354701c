// Library calls that read what the engine answers (reply records, result sizes, engine codes,
// RPC parameter records, applet values), for the reply fuzz target and for the test that records
// its seeds from the simulated engine. Each op runs a fixed sequence of calls with the library
// already open; every output buffer it hands over has guard bytes behind it, and a write past a
// buffer stops the process.
#ifndef TESTS_SECENGINE_REPLY_OPS_H
#define TESTS_SECENGINE_REPLY_OPS_H

#include <cstddef>
#include <cstdint>

namespace replyops {

struct Op {
    const char *name;
    void (*run)();
};

const Op *Ops();
size_t OpCount();

// Requests answered without an engine reply in both settings: the interface version reads and
// the context-size queries (their answers are cached for the process, so a fuzzed answer would
// make runs depend on the ones before).
bool AnsweredLocally(uint32_t nr);
// The local answer: writes the record of such a request.
void AnswerLocally(uint32_t nr, uint8_t *record);

} // namespace replyops

#endif
