// The RPC record builder refuses every write past its capacity: nothing is written beyond the
// record, the record is marked overflowed and sending it fails the call without a request.
#include <vector>

#include "rpc_record.h"
#include "se_fixture.h"
#include "secengine/kvq_rpc.h"

namespace {

constexpr uint32_t kCapacity = 32;
constexpr uint8_t kGuard = 0xA5;

// A builder over a buffer whose bytes past the capacity are a guard pattern.
class GuardedRecord : public rpc::Builder {
public:
    explicit GuardedRecord(std::vector<uint8_t> &buffer, uint32_t refs = 0)
        : Builder(buffer.data(), kCapacity, refs) {}
};

std::vector<uint8_t> GuardedBuffer()
{
    return std::vector<uint8_t>(kCapacity + 64, kGuard);
}

bool GuardIntact(const std::vector<uint8_t> &buffer)
{
    for (size_t i = kCapacity; i < buffer.size(); i++)
        if (buffer[i] != kGuard)
            return false;
    return true;
}

constexpr rpc::Family kFamily = {7, VANT_RND_ERROR, VANT_RND_INVALID_ARG, VANT_RND_SECOND};

class RpcRecordTest : public SecEngineTest {};

TEST_F(RpcRecordTest, WritesUpToTheCapacityFit)
{
    std::vector<uint8_t> buffer = GuardedBuffer();
    GuardedRecord rec(buffer);
    EXPECT_EQ(rec.Byte(1), 4u);
    EXPECT_EQ(rec.Half(2), 6u) << "halves on even offsets";
    EXPECT_EQ(rec.Block(nullptr, 0, 18), 8u) << "blocks on words";
    EXPECT_EQ(rec.Word(3), 28u);
    EXPECT_EQ(rec.Size(), kCapacity);
    EXPECT_FALSE(rec.Overflowed());
    EXPECT_TRUE(GuardIntact(buffer));
}

TEST_F(RpcRecordTest, AWritePastTheCapacityWritesNothing)
{
    const uint8_t source[64] = {0x11, 0x22, 0x33};
    struct Case {
        const char *name;
        uint32_t used;   // record bytes before the write (4 for the reference count alone)
        uint32_t (*write)(rpc::Builder &, const uint8_t *);
    };
    const Case cases[] = {
        {"word", 29, [](rpc::Builder &r, const uint8_t *) { return r.Word(0x12345678); }},
        {"half", 31, [](rpc::Builder &r, const uint8_t *) { return r.Half(0xBEEF); }},
        {"byte", 32, [](rpc::Builder &r, const uint8_t *) { return r.Byte(0x7F); }},
        {"area", 28, [](rpc::Builder &r, const uint8_t *s) { return r.Area(s, 3, 5); }},
        {"block", 4, [](rpc::Builder &r, const uint8_t *s) { return r.Block(s, 64, 64); }},
        {"huge area", 4, [](rpc::Builder &r, const uint8_t *s) { return r.Area(s, 0, 0xFFFFFFF0u); }},
        {"copy longer than its area", 4, [](rpc::Builder &r, const uint8_t *s) { return r.Area(s, 8, 4); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buffer = GuardedBuffer();
        GuardedRecord rec(buffer);
        rec.Area(nullptr, 0, c.used - 4);
        ASSERT_FALSE(rec.Overflowed());
        std::vector<uint8_t> before(buffer);
        EXPECT_EQ(c.write(rec, source), kCapacity) << "the offset of a field that was not placed";
        EXPECT_TRUE(rec.Overflowed());
        EXPECT_EQ(rec.Size(), c.used);
        EXPECT_EQ(buffer, before) << "nothing written, not even inside the record";
        EXPECT_TRUE(GuardIntact(buffer));
        EXPECT_EQ(rec.Byte(1), kCapacity) << "later writes are refused too";
        EXPECT_EQ(rec.ReadWord(kCapacity), 0u) << "reads stay inside the record";
    }
}

TEST_F(RpcRecordTest, AnOverflowedRecordFailsTheCallWithoutARequest)
{
    ASSERT_EQ(KVQ_SxlibInit(), 0u);
    std::vector<uint8_t> buffer = GuardedBuffer();
    GuardedRecord rec(buffer);
    rec.Area(nullptr, 0, kCapacity);   // no room left for the result word
    size_t before = IoctlCount();
    EXPECT_EQ(rpc::Send(kFamily, 3, nullptr, rec), VANT_RND_ERROR);
    EXPECT_EQ(IoctlCount(), before) << "nothing sent";
    EXPECT_TRUE(GuardIntact(buffer));

    std::vector<uint8_t> refsBuffer = GuardedBuffer();
    GuardedRecord tooManyRefs(refsBuffer, 5);
    EXPECT_TRUE(tooManyRefs.Overflowed()) << "at most four memory references";
    EXPECT_EQ(rpc::Send(kFamily, 3, nullptr, tooManyRefs), VANT_RND_ERROR);
    EXPECT_EQ(IoctlCount(), before);
    KVQ_SxlibFini();
}

TEST_F(RpcRecordTest, ASizedOutputAcceptsOnlyWhatFitsAreaAndBuffer)
{
    std::vector<uint8_t> buffer(64, 0);
    GuardedRecord rec(buffer);
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof(out));
    uint16_t size = 4;
    rpc::SizedOut sized(out, &size, 6);
    ASSERT_TRUE(sized.Fits());
    sized.Put(rec);   // size at 4, its flag at 6, area at 7 (6 bytes), its flag at 13
    const uint8_t produced[6] = {1, 2, 3, 4, 5, 6};
    std::memcpy(buffer.data() + 7, produced, 6);
    for (uint16_t answer : {uint16_t{5}, uint16_t{7}}) {
        std::memcpy(buffer.data() + 4, &answer, 2);
        EXPECT_EQ(rpc::TakeSized(rec, {&sized}, 99), 99u) << answer << " bytes do not fit";
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(out[0], 0xEE);
    }
    uint16_t answer = 3;
    std::memcpy(buffer.data() + 4, &answer, 2);
    EXPECT_EQ(rpc::TakeSized(rec, {&sized}, 99), 0u);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{1, 2, 3, 0xEE}));

    uint16_t tooBig = 7;
    EXPECT_FALSE(rpc::SizedOut(out, &tooBig, 6).Fits()) << "a capacity above the area";
    EXPECT_FALSE(rpc::SizedOut(out, static_cast<uint16_t *>(nullptr), 6).Fits()) << "a buffer of unknown size";
    EXPECT_TRUE(rpc::SizedOut(nullptr, static_cast<uint32_t *>(nullptr), 6).Fits()) << "nothing wanted";
}

} // namespace
