/*
 * Applet images, loaded and unloaded through the primary applet (commands 0x8000 and 0x8001)
 * or through RPC agent 3. An image is "APLT", the 16-byte identifier of the applet it carries,
 * then its code; the built-in applets can be neither loaded nor unloaded, and an applet with an
 * open session stays loaded.
 */
#include <cstring>
#include <set>

#include "sep_applets.h"
#include "sep_engine_internal.h"
#include "sep_rpc.h"

namespace sepq {
namespace applets {
namespace {

constexpr uint32_t kImageHeader = 20;

std::set<AppletId> &LoadedSet()
{
    static std::set<AppletId> *loaded = new std::set<AppletId>;
    return *loaded;
}

// The identifier an image carries; false when it is no image.
bool ImageId(const uint8_t *image, uint32_t size, AppletId *id)
{
    if (image == nullptr || size <= kImageHeader || std::memcmp(image, "APLT", 4) != 0)
        return false;
    std::memcpy(id->data(), image + 4, id->size());
    return true;
}

uint32_t LoadApplet(Invocation &inv)
{
    if (!inv.Readable(0) || !inv.IsValue(1) || inv.p[1].a != inv.p[0].size)
        return kTaBadParameters;
    AppletId id;
    if (!ImageId(inv.p[0].mem, inv.p[0].size, &id))
        return kTaBadFormat;
    if (BuiltIn(id))
        return kTaAccessDenied;
    return LoadedSet().insert(id).second ? kOk : kTaAccessConflict;
}

uint32_t UnloadApplet(Invocation &inv)
{
    if (!inv.Readable(0) || inv.p[0].size != 16)
        return kTaBadParameters;
    AppletId id;
    std::memcpy(id.data(), inv.p[0].mem, id.size());
    if (BuiltIn(id))
        return kTaAccessDenied;
    if (SessionOpenTo(id))
        return kTaAccessConflict;
    return LoadedSet().erase(id) == 1 ? kOk : kTaNotFound;
}

// RPC load: the image's address and size in the first two words (the other four are not read);
// result 0 loaded, 1 not an image, 2 built in or already loaded. RPC unload: result 0 unloaded,
// 3 not loaded; without an identifier every loaded applet is unloaded.
uint32_t AppletRpc(rpc::Call &c, uint16_t fn)
{
    if (fn == 1) {
        uint32_t address = c.Num("image"), size = c.Num("size");
        AppletId id;
        if (!engine::Mapped(address, size) || !ImageId(engine::Ptr(address), size, &id)) {
            c.SetResult(1);
            return 0;
        }
        c.SetResult(BuiltIn(id) || !LoadedSet().insert(id).second ? 2 : 0);
        return 0;
    }
    if (!c.Given("id")) {
        LoadedSet().clear();
        return 0;
    }
    AppletId id;
    std::memcpy(id.data(), c.At("id"), id.size());
    c.SetResult(LoadedSet().erase(id) == 1 ? 0 : 3);
    return 0;
}

} // namespace

bool BuiltIn(const AppletId &id)
{
    return id == kPrimary || id == kDiskEnc || id == kSecChannel;
}

bool Loaded(const AppletId &id)
{
    return LoadedSet().count(id) != 0;
}

uint32_t LoaderCommand(uint32_t command, Invocation &inv)
{
    return command == 0x8000 ? LoadApplet(inv) : UnloadApplet(inv);
}

void ResetLoader()
{
    LoadedSet().clear();
}

} // namespace applets

namespace rpc {

void AppletFunctions(Functions &f)
{
    f.push_back({3, 1, 32,
                 Layout().Word("image").Word("size").Word("w2").Word("w3").Word("w4").Word("w5"),
                 applets::AppletRpc});
    f.push_back({3, 2, 28, Layout().Block("id", 16), applets::AppletRpc});
}

} // namespace rpc
} // namespace sepq
