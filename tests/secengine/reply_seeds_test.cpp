// The reply fuzz target's seeds are the simulated engine's real replies: every op runs against
// the engine and its replies are recorded in the target's input format (op byte, then per
// request an outcome byte, the record as it came back and, for an RPC, the parameter record).
// With REPLY_SEEDS_DIR set, the seeds are written there (one file per op, named after it); the
// committed corpus in reply_seeds/ was made so.
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "devnodes/sepq_wire.h"
#include "reply_ops.h"
#include "se_fixture.h"

namespace {

uint8_t Outcome(int err)
{
    switch (err) {
    case 0: return 0;
    case EINVAL: return 1;
    case EIO: return 2;
    case ENOMEM: return 3;
    case EFAULT: return 4;
    case ENOSYS: return 5;
    default: return 1;
    }
}

class ReplySeedsTest : public SecEngineTest {};

TEST_F(ReplySeedsTest, EveryOpGetsRealReplies)
{
    const char *dir = std::getenv("REPLY_SEEDS_DIR");
    std::set<std::string> names;
    for (size_t i = 0; i < replyops::OpCount(); i++) {
        const replyops::Op &op = replyops::Ops()[i];
        SCOPED_TRACE(op.name);
        EXPECT_TRUE(names.insert(op.name).second) << "op names are file names";
        devnodes::Reset();
        ASSERT_EQ(KvqDI_Open(0), KVQDI_RET_OK);
        std::vector<uint8_t> seed = {static_cast<uint8_t>(i)};
        size_t replies = 0;
        sepq::SetReplyHook([&](uint32_t nr, uint8_t *rec, int err) {
            if (replyops::AnsweredLocally(nr))
                return err;
            const sepq::WireCommand &cmd = *sepq::FindCommand(nr);
            seed.push_back(Outcome(err));
            seed.insert(seed.end(), rec, rec + cmd.size);
            if (nr == 0x13) {
                const uint8_t *params =
                    reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(sepq::ReadField(cmd, rec, "params")));
                seed.insert(seed.end(), params, params + sepq::ReadField(cmd, rec, "paramsSize"));
            }
            replies++;
            return err;
        });
        op.run();
        sepq::SetReplyHook(nullptr);
        KvqDI_Close();
        EXPECT_GT(replies, 0u);
        if (dir != nullptr) {
            std::ofstream out(std::string(dir) + "/" + op.name, std::ios::binary);
            out.write(reinterpret_cast<const char *>(seed.data()), static_cast<std::streamsize>(seed.size()));
        }
    }
}

} // namespace
