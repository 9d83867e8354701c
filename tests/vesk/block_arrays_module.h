// SPIR-V words of a compute module that declares many descriptors in few words: `variables`
// arrays of `length` uniform blocks (or storage blocks), each {vec4} at its own binding of set 0
// and read once, at element 0. 3,200 arrays take 22 words each, 282 KB in all, whatever their
// length. Header-only, without test or benchmark framework, for both.
#ifndef TESTS_VESK_BLOCK_ARRAYS_MODULE_H
#define TESTS_VESK_BLOCK_ARRAYS_MODULE_H

#include <cstdint>
#include <initializer_list>
#include <vector>

inline std::vector<uint32_t> BlockArraysModule(uint32_t variables, uint32_t length, bool storage) {
    // Ids: the fixed ones, then a variable, an access chain and a load for each array.
    enum : uint32_t { kVoid = 1, kFn, kFloat, kVec4, kUint, kZero, kLength, kBlock, kArray, kArrayPtr, kVec4Ptr,
                      kMain, kLabel, kFirst };
    constexpr uint32_t kUniform = 2, kBlockDecoration = 2, kBufferBlock = 3, kOffset = 35, kBinding = 33,
                       kDescriptorSet = 34;
    std::vector<uint32_t> w = {0x07230203u, 0x00010000u, 0, kFirst + 3 * variables, 0};
    auto op = [&w](uint32_t code, std::initializer_list<uint32_t> operands) {
        w.push_back(static_cast<uint32_t>(operands.size() + 1) << 16 | code);
        w.insert(w.end(), operands);
    };
    auto var = [](uint32_t v) { return kFirst + 3 * v; };
    op(17, {1});                                           // OpCapability Shader
    op(14, {0, 1});                                        // OpMemoryModel Logical GLSL450
    op(15, {5, kMain, 0x6E69616Du, 0});                    // OpEntryPoint GLCompute %main "main"
    op(16, {kMain, 17, 1, 1, 1});                          // OpExecutionMode LocalSize 1 1 1
    op(71, {kBlock, storage ? kBufferBlock : kBlockDecoration});
    op(72, {kBlock, 0, kOffset, 0});
    for (uint32_t v = 0; v < variables; ++v) {
        op(71, {var(v), kDescriptorSet, 0});
        op(71, {var(v), kBinding, v});
    }
    op(19, {kVoid});
    op(33, {kFn, kVoid});
    op(22, {kFloat, 32});
    op(23, {kVec4, kFloat, 4});
    op(21, {kUint, 32, 0});
    op(43, {kUint, kZero, 0});
    op(43, {kUint, kLength, length});
    op(30, {kBlock, kVec4});
    op(28, {kArray, kBlock, kLength});
    op(32, {kArrayPtr, kUniform, kArray});
    op(32, {kVec4Ptr, kUniform, kVec4});
    for (uint32_t v = 0; v < variables; ++v) op(59, {kArrayPtr, var(v), kUniform});  // OpVariable
    op(54, {kVoid, kMain, 0, kFn});                                                   // OpFunction
    op(248, {kLabel});
    for (uint32_t v = 0; v < variables; ++v) {
        op(65, {kVec4Ptr, var(v) + 1, var(v), kZero, kZero});  // OpAccessChain
        op(61, {kVec4, var(v) + 2, var(v) + 1});                // OpLoad
    }
    op(253, {});  // OpReturn
    op(56, {});   // OpFunctionEnd
    return w;
}

#endif
