/*
 * The security-engine queues' ioctl interface as the emulated driver reads it: one row per
 * command (number, label, record size, direction) with the byte offset and width of every
 * record field. Written from the driver's interface tables, independently of libsecengine's
 * own record structs, so that tests can decode what the library sent.
 *
 * Field names: properties inside a record are prefixed ("sym.", "ae.", "mac."), the four
 * memory references of an RPC are "ref0." to "ref3.", applet parameter blocks are "params."
 * with "kind0".."kind3" and "slot0.".."slot3." (value view: dir, a, b; memory view: dir,
 * memId, address, size), combined nodes are "node0.ctx", "node0.mode", ...
 */
#ifndef DEVNODES_SEPQ_WIRE_H
#define DEVNODES_SEPQ_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sepq {

constexpr uint32_t kMagic = 0xD1;

struct WireField {
    std::string name;
    uint32_t offset;
    uint32_t width;   // 1, 2 or 4 for numbers; the byte count of an array
};

struct WireCommand {
    uint32_t nr;
    std::string label;
    uint32_t size;
    bool readOnly;                 // the two version reads; all others are read-write
    std::vector<WireField> fields;

    uint32_t RequestWord() const;
    const WireField *Field(const std::string &name) const;   // null when absent
    bool HasEngineCode() const { return Field("err") != nullptr; }
};

// Every command of the interface, by number.
const std::vector<WireCommand> &Commands();
const WireCommand *FindCommand(uint32_t nr);
// The command whose request word equals request exactly (magic, number, size, direction).
const WireCommand *MatchRequest(uint32_t request);

// Little-endian field access on a record; numeric fields only (width 1, 2 or 4).
uint32_t ReadField(const WireCommand &cmd, const uint8_t *record, const std::string &name);
void WriteField(const WireCommand &cmd, uint8_t *record, const std::string &name, uint32_t value);
// Array fields.
std::vector<uint8_t> ReadBytes(const WireCommand &cmd, const uint8_t *record, const std::string &name);
void WriteBytes(const WireCommand &cmd, uint8_t *record, const std::string &name, const uint8_t *bytes,
                size_t count);

} // namespace sepq

#endif
