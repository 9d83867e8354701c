// Allocation failure anywhere in reading, reduction, preparation and lowering ends the compile
// with false and no module: nothing escapes lowerToLLVM. The program's allocator is replaced so
// that the n-th allocation made inside lowerToLLVM throws, for n spread over a whole compile.
//
// LLVM is built without exceptions, so an allocation failure inside it skips its cleanups: the
// memory it held is lost, which the compile boundary accepts. Leak checking is off in this
// program for that reason only.
//
// One allocation is not failed: the operand list an LLVM switch instruction makes in its
// constructor. When it fails, the instruction's own operator delete reads the list it did not
// get and faults, inside LLVM, before the failure can reach the boundary. A failure falling on
// that allocation falls on the next one instead.
#include "spv_lower_util.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool gArmed = false;
long gCount = 0;
long gFailAt = 0;

} // namespace

// The replaced operators pair malloc with free throughout; GCC cannot see that and warns where a
// library allocates with one and frees with the other.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// Whether the allocation returning to `caller` is the operand list of an instruction whose
// operands are held apart from it (LLVM's User::allocHungoffUses).
bool allocatesHungOffOperands(void* caller)
{
    Dl_info info{};
    return dladdr(caller, &info) != 0 && info.dli_sname != nullptr &&
           std::strcmp(info.dli_sname, "_ZN4llvm4User16allocHungoffUsesEjb") == 0;
}

} // namespace

void* operator new(size_t size)
{
    if (gArmed && ++gCount == gFailAt) {
        if (allocatesHungOffOperands(__builtin_return_address(0)))
            ++gFailAt;
        else
            throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* operator new[](size_t size)
{
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}

extern "C" int __lsan_is_turned_off()
{
    return 1;
}

namespace {

using namespace spvtest;

// Lowers the words with the n-th allocation failing (0: none); the number of allocations made.
long lowerFailingAt(const Words& words, SPV_ENTRY_POINT_EXEMODEL model, long failAt, bool* ok, std::string* error)
{
    SpvCompiler compiler(Request(model).request, &words);
    gCount = 0;
    gFailAt = failAt;
    gArmed = true;
    *ok = compiler.lowerToLLVM(*error);
    gArmed = false;
    if (!*ok) {
        EXPECT_EQ(compiler.module()->llvmModule.get(), nullptr);
    }
    return gCount;
}

TEST(LowerOutOfMemory, EveryFailurePointEndsTheCompileCleanly)
{
    const std::pair<const char*, SPV_ENTRY_POINT_EXEMODEL> shaders[] = {
        {"layouts.vert.plain.spv", SPV_ENTRY_POINT_EXEMODEL_VERTEX},
        {"buffers.comp.opt.spv", SPV_ENTRY_POINT_EXEMODEL_GLCOMPUTE},
    };
    for (const auto& shader : shaders) {
        Words words = loadSpv(std::string(SPV_CORPUS_DIR) + "/" + shader.first);
        bool ok = false;
        std::string error;
        // The first compile also makes what LLVM sets up once per process: counted from the next.
        lowerFailingAt(words, shader.second, 0, &ok, &error);
        const long total = lowerFailingAt(words, shader.second, 0, &ok, &error);
        ASSERT_TRUE(ok) << error;
        ASSERT_GT(total, 100);
        // Every one of the first allocations, then points spread over the rest.
        const long step = std::max(1L, total / 400);
        for (long n = 1; n <= total; n += n < 64 ? 1 : step) {
            error.clear();
            lowerFailingAt(words, shader.second, n, &ok, &error);
            EXPECT_FALSE(ok) << shader.first << " allocation " << n;
            EXPECT_EQ(error, "out of memory") << shader.first << " allocation " << n;
        }
    }
}

} // namespace
