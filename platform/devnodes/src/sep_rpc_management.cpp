/*
 * RPC agents 6 and 10, management and self test: the engine's life-cycle state and firmware
 * version words, and a self test in which every requested test passes (the outcome echoes the
 * request).
 */
#include "sep_rpc.h"

namespace sepq {
namespace rpc {
namespace {

constexpr uint32_t kLifeCycleSecure = 5;
constexpr uint32_t kFwVersion = 0x00010200;
constexpr uint32_t kFwBuild = 0x20261214;

uint32_t Management(Call &c, uint16_t fn)
{
    if (fn == 1) {
        c.SetNum("lcs", c.Given("lcs") ? kLifeCycleSecure : 0);
    } else {
        c.SetNum("version", c.Given("version") ? kFwVersion : 0);
        c.SetNum("build", c.Given("build") ? kFwBuild : 0);
    }
    return 0;
}

uint32_t SelfTest(Call &c, uint16_t)
{
    if (c.Given("outcome"))
        c.SetNum("outcome", c.Num("request"));
    return 0;
}

} // namespace

void ManagementFunctions(Functions &f)
{
    f.push_back({6, 1, 16, Layout().WordOut("lcs"), Management});
    f.push_back({6, 2, 24, Layout().WordOut("version").WordOut("build"), Management});
    f.push_back({10, 1, 16, Layout().Half("request").HalfOut("outcome"), SelfTest});
}

} // namespace rpc
} // namespace sepq
