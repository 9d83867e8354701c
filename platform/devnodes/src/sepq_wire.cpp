/*
 * The engine queues' interface table: command rows and record field layouts.
 */
#include "devnodes/sepq_wire.h"

#include <cstring>
#include <stdexcept>

namespace sepq {
namespace {

using Fields = std::vector<WireField>;

// Neither overlap nor the record's size is checked here, so an offset that is wrong in a row goes
// unnoticed until the field is used. Some overlaps are deliberate, as in the MAC properties and
// the applet slots.
void Add(Fields &f, const std::string &name, uint32_t offset, uint32_t width)
{
    f.push_back(WireField{name, offset, width});
}

// Symmetric-cipher properties, 96 bytes.
void AddSymProps(Fields &f, uint32_t base)
{
    Add(f, "sym.type", base + 0, 4);
    Add(f, "sym.dir", base + 4, 4);
    Add(f, "sym.keySize", base + 8, 1);
    // The key starts right after the one-byte size, unaligned: 9 + 67 = 76, where the IV begins.
    // Key and IV are wider than 4 bytes, so ReadField and WriteField refuse them and the byte
    // functions must be used.
    Add(f, "sym.key", base + 9, 67);
    Add(f, "sym.iv", base + 76, 16);
    Add(f, "sym.xtsDataUnit", base + 92, 4);
}

// Authenticated-encryption properties, 100 bytes.
void AddAeProps(Fields &f, uint32_t base)
{
    Add(f, "ae.type", base + 0, 4);
    Add(f, "ae.dir", base + 4, 4);
    Add(f, "ae.adataSize", base + 8, 4);
    Add(f, "ae.textSize", base + 12, 4);
    Add(f, "ae.keySize", base + 16, 1);
    Add(f, "ae.nonceSize", base + 17, 1);
    Add(f, "ae.tagSize", base + 18, 1);
    Add(f, "ae.key", base + 19, 64);
    // Ends at 83 + 17 = 100, so with base 4 the next field of a row starts at 104.
    Add(f, "ae.nonce", base + 83, 17);
}

// MAC properties, 152 bytes.
void AddMacProps(Fields &f, uint32_t base)
{
    Add(f, "mac.type", base + 0, 4);
    Add(f, "mac.keySize", base + 4, 4);
    Add(f, "mac.key", base + 8, 128);
    Add(f, "mac.hashType", base + 136, 4);
    // Shares its first four bytes with mac.hashType, so writing one changes the other. The IV sets
    // the length of the block: 136 + 16 = 152.
    Add(f, "mac.iv", base + 136, 16);
}

// One reference takes 16 bytes. The prefix must bring its own dot, as in "ref0.", because names
// are simply joined.
void AddMemRef(Fields &f, const std::string &prefix, uint32_t base)
{
    Add(f, prefix + "dir", base + 0, 4);
    Add(f, prefix + "memId", base + 4, 4);
    Add(f, prefix + "address", base + 8, 4);
    Add(f, prefix + "size", base + 12, 4);
}

// Applet parameters, 80 bytes: four kind words, then four 16-byte slots.
void AddAppletParams(Fields &f, uint32_t base)
{
    for (uint32_t i = 0; i < 4; i++)
        Add(f, "params.kind" + std::to_string(i), base + 4 * i, 4);
    for (uint32_t i = 0; i < 4; i++) {
        std::string slot = "params.slot" + std::to_string(i) + ".";
        // The slots follow the 16 bytes of kind words. With base 32, slot 2 starts at 32 + 16 + 32
        // = 80.
        uint32_t at = base + 16 + 16 * i;
        AddMemRef(f, slot, at);
        // A slot can be read in two ways: a and b lie on the same bytes as memId and address, so a
        // slot holds either two values or a memory reference, not both.
        Add(f, slot + "a", at + 4, 4);
        Add(f, slot + "b", at + 8, 4);
    }
}

// Combined configuration, 32 bytes.
void AddCombinedConfig(Fields &f)
{
    // Each node is a context and mode pair of 8 bytes, so the four end at 32 and the calling row's
    // own fields start there.
    for (uint32_t i = 0; i < 4; i++) {
        Add(f, "node" + std::to_string(i) + ".ctx", 8 * i, 4);
        Add(f, "node" + std::to_string(i) + ".mode", 8 * i + 4, 4);
    }
}

// A row's size goes into the request word as well as bounding the record, so changing a size
// changes the request that callers must send. The order of fields within a row has no effect,
// since they are found by name.
std::vector<WireCommand> BuildCommands()
{
    std::vector<WireCommand> cmds;
    auto row = [&cmds](uint32_t nr, const char *label, uint32_t size, Fields fields) {
        // Only numbers 0 and 1 are marked read-only; RequestWord gives them another direction than
        // the rest.
        cmds.push_back(WireCommand{nr, label, size, nr <= 1, std::move(fields)});
    };
    // A scratch list. row takes its fields by value, so f is copied into the table and can be
    // assigned afresh for the next command.
    Fields f;

    row(0x00, "GET_ABI_MAJOR", 4, {{"value", 0, 4}});
    row(0x01, "GET_ABI_MINOR", 4, {{"value", 0, 4}});
    row(0x02, "GET_SYMCIPHER_CTX_SIZE", 8, {{"type", 0, 4}, {"size", 4, 4}});
    row(0x03, "GET_AUTH_ENC_CTX_SIZE", 8, {{"type", 0, 4}, {"size", 4, 4}});
    row(0x04, "GET_MAC_CTX_SIZE", 8, {{"type", 0, 4}, {"size", 4, 4}});
    row(0x05, "GET_HASH_CTX_SIZE", 8, {{"type", 0, 4}, {"size", 4, 4}});

    f = {{"ctx", 0, 4}};
    AddSymProps(f, 4);
    Add(f, "err", 100, 4);
    // 4 bytes of context, 96 of properties and 4 of error make 104.
    row(0x07, "SYMCIPHER_INIT", 104, f);

    f = {{"ctx", 0, 4}};
    AddAeProps(f, 4);
    Add(f, "err", 104, 4);
    row(0x08, "AUTH_ENC_INIT", 108, f);

    f = {{"ctx", 0, 4}};
    AddMacProps(f, 4);
    Add(f, "err", 156, 4);
    row(0x09, "MAC_INIT", 160, f);

    row(0x0A, "HASH_INIT", 12, {{"ctx", 0, 4}, {"hashType", 4, 4}, {"err", 8, 4}});
    row(0x0C, "PROC_DBLK", 24,
        {{"ctx", 0, 4}, {"dataIn", 4, 4}, {"dataOut", 8, 4}, {"blockType", 12, 4}, {"dataInSize", 16, 4},
         {"err", 20, 4}});
    // resultSize is one byte at 80 and err starts at 84, so bytes 81 to 83 belong to no field. The
    // other rows with a one-byte size before err have the same gap.
    row(0x0D, "FIN_PROC", 88,
        {{"ctx", 0, 4}, {"dataIn", 4, 4}, {"dataOut", 8, 4}, {"dataInSize", 12, 4}, {"result", 16, 64},
         {"resultSize", 80, 1}, {"err", 84, 4}});

    f = {{"ctx", 0, 4}};
    AddSymProps(f, 4);
    Add(f, "dataIn", 100, 4);
    Add(f, "dataOut", 104, 4);
    Add(f, "dataInSize", 108, 4);
    Add(f, "err", 112, 4);
    row(0x0E, "SYMCIPHER_PROC", 116, f);

    f = {{"ctx", 0, 4}};
    AddAeProps(f, 4);
    Add(f, "adata", 104, 4);
    Add(f, "textIn", 108, 4);
    Add(f, "textOut", 112, 4);
    Add(f, "tag", 116, 64);
    Add(f, "err", 180, 4);
    row(0x0F, "SYM_AUTH_ENC_PROC", 184, f);

    f = {{"ctx", 0, 4}};
    AddMacProps(f, 4);
    Add(f, "dataIn", 156, 4);
    Add(f, "dataInSize", 160, 4);
    Add(f, "mac", 164, 64);
    Add(f, "macSize", 228, 1);
    Add(f, "err", 232, 4);
    row(0x10, "MAC_PROC", 236, f);

    row(0x11, "HASH_PROC", 88,
        {{"ctx", 0, 4}, {"hashType", 4, 4}, {"dataIn", 8, 4}, {"dataInSize", 12, 4}, {"digest", 16, 64},
         {"digestSize", 80, 1}, {"err", 84, 4}});

    // The two 16-bit ids fill the first word, so the references start at 4, 20, 36 and 52 and end
    // at 68.
    f = {{"agentId", 0, 2}, {"funcId", 2, 2}};
    for (uint32_t i = 0; i < 4; i++)
        AddMemRef(f, "ref" + std::to_string(i) + ".", 4 + 16 * i);
    Add(f, "paramsSize", 68, 4);
    Add(f, "params", 72, 4);
    Add(f, "err", 76, 4);
    row(0x13, "SEP_RPC", 80, f);

    // This record has no err field, so WriteField with "err" would throw for it.
    f = {};
    AddMemRef(f, "ref.", 0);
    Add(f, "memIdOut", 16, 4);
    row(0x14, "REG_MEM_FOR_DMA", 20, f);
    row(0x16, "FREE_MEM_FOR_DMA", 4, {{"memId", 0, 4}});

    // authMethod ends at 20 but the parameters start at 32; the 12 bytes between have no name. The
    // parameter block ends at 32 + 80 = 112, where sessionId follows.
    f = {{"appletId", 0, 16}, {"authMethod", 16, 4}};
    AddAppletParams(f, 32);
    Add(f, "sessionId", 112, 4);
    Add(f, "origin", 116, 4);
    Add(f, "err", 120, 4);
    row(0x17, "SEPAPP_SESSION_OPEN", 124, f);

    row(0x18, "SEPAPP_SESSION_CLOSE", 4, {{"sessionId", 0, 4}});

    f = {{"appletId", 0, 16}, {"sessionId", 16, 4}, {"commandId", 20, 4}};
    // The same 80-byte block as in the session open, but at 24, so it ends at 104.
    AddAppletParams(f, 24);
    Add(f, "origin", 104, 4);
    Add(f, "err", 108, 4);
    row(0x19, "SEPAPP_COMMAND_INVOKE", 112, f);

    f = {};
    AddCombinedConfig(f);
    Add(f, "err", 32, 4);
    row(0x1A, "COMBINED_INIT", 36, f);

    f = {};
    AddCombinedConfig(f);
    Add(f, "dataIn", 32, 4);
    Add(f, "dataOut", 36, 4);
    Add(f, "dataInSize", 40, 4);
    Add(f, "err", 44, 4);
    row(0x1B, "COMBINED_PROC_DBLK", 48, f);

    // The two commands share one layout and differ only in number and label.
    for (uint32_t nr : {0x1Cu, 0x1Du}) {
        f = {};
        AddCombinedConfig(f);
        Add(f, "dataIn", 32, 4);
        Add(f, "dataOut", 36, 4);
        Add(f, "dataInSize", 40, 4);
        Add(f, "auth", 44, 64);
        Add(f, "authSize", 108, 1);
        Add(f, "err", 112, 4);
        row(nr, nr == 0x1C ? "COMBINED_FIN" : "COMBINED", 116, f);
    }

    row(0x1E, "SET_IV", 20, {{"ctx", 0, 4}, {"iv", 4, 16}});
    row(0x1F, "GET_IV", 20, {{"ctx", 0, 4}, {"iv", 4, 16}});
    return cmds;
}

// For names the calling code fixes itself: an unknown one is a programming mistake and throws,
// whereas Field returns null for callers that want to ask.
const WireField &Require(const WireCommand &cmd, const std::string &name)
{
    const WireField *field = cmd.Field(name);
    if (field == nullptr)
        throw std::out_of_range(cmd.label + " has no field " + name);
    return *field;
}

} // namespace

// The Linux ioctl encoding: direction in the top two bits (2 read, 3 read and write), then size,
// magic and number. Command 0x07 with 104 bytes gives 0xC0680007 plus the magic in bits 8 to 15.
// The size has 14 bits, so it must stay below 16384 or it would spill into the direction.
uint32_t WireCommand::RequestWord() const
{
    uint32_t dir = readOnly ? 2u : 3u;
    return (dir << 30) | (size << 16) | (kMagic << 8) | nr;
}

const WireField *WireCommand::Field(const std::string &name) const
{
    for (const WireField &f : fields)
        if (f.name == name)
            return &f;
    return nullptr;
}

// Built once, on the first call, and not changed afterwards, so pointers from FindCommand and
// MatchRequest remain valid while the program runs.
const std::vector<WireCommand> &Commands()
{
    static const std::vector<WireCommand> commands = BuildCommands();
    return commands;
}

const WireCommand *FindCommand(uint32_t nr)
{
    for (const WireCommand &c : Commands())
        if (c.nr == nr)
            return &c;
    return nullptr;
}

const WireCommand *MatchRequest(uint32_t request)
{
    // After the magic and number have picked a row, the whole word is compared, so a request with
    // the right number but another size or direction is refused. Command 0x07 sent with size 100
    // instead of 104 returns null.
    if (((request >> 8) & 0xFF) != kMagic)
        return nullptr;
    const WireCommand *cmd = FindCommand(request & 0xFF);
    return (cmd != nullptr && cmd->RequestWord() == request) ? cmd : nullptr;
}

uint32_t ReadField(const WireCommand &cmd, const uint8_t *record, const std::string &name)
{
    const WireField &f = Require(cmd, name);
    if (f.width > 4)
        throw std::invalid_argument(name + " is not a number");
    // Assembles the value lowest byte first, so unaligned fields and narrow ones work alike: the
    // two bytes 34 12 in funcId read as 0x1234. The record must hold at least cmd.size bytes.
    uint32_t value = 0;
    for (uint32_t i = 0; i < f.width; i++)
        value |= static_cast<uint32_t>(record[f.offset + i]) << (8 * i);
    return value;
}

void WriteField(const WireCommand &cmd, uint8_t *record, const std::string &name, uint32_t value)
{
    const WireField &f = Require(cmd, name);
    if (f.width > 4)
        throw std::invalid_argument(name + " is not a number");
    // Only the field's own width is written and higher bits are dropped without an error: 0x140
    // written to a one-byte size field becomes 0x40.
    for (uint32_t i = 0; i < f.width; i++)
        record[f.offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> ReadBytes(const WireCommand &cmd, const uint8_t *record, const std::string &name)
{
    const WireField &f = Require(cmd, name);
    // Returns a copy of the full width, whatever part of the field is in use; a size field beside
    // it has to tell how much counts.
    return std::vector<uint8_t>(record + f.offset, record + f.offset + f.width);
}

void WriteBytes(const WireCommand &cmd, uint8_t *record, const std::string &name, const uint8_t *bytes,
                size_t count)
{
    // A shorter input leaves the rest of the field as it was, so old bytes stay behind it. A
    // longer one throws before anything is written.
    const WireField &f = Require(cmd, name);
    if (count > f.width)
        throw std::length_error(name + " is shorter than the bytes written");
    std::memcpy(record + f.offset, bytes, count);
}

} // namespace sepq
