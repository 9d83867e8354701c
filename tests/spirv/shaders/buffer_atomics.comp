#version 450
// Storage-buffer atomics on uint and int members and on run-time array elements.
layout(local_size_x = 32, local_size_y = 2) in;
layout(set = 0, binding = 0, std430) buffer Counters {
    uint total;
    int balance;
    uint slots[];
} counters;
layout(set = 0, binding = 1, std430) readonly buffer Input { uint values[]; } inputs;
void main() {
    uint idx = gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * 32u;
    uint v = inputs.values[idx];
    atomicAdd(counters.total, v);
    atomicAdd(counters.balance, (v & 1u) == 0u ? 1 : -1);
    uint slot = v % 16u;
    uint old = atomicExchange(counters.slots[slot], idx);
    if (atomicCompSwap(counters.slots[slot + 16u], old, idx) == old)
        atomicMax(counters.slots[32], idx);
    atomicAnd(counters.slots[33], ~v);
    atomicOr(counters.slots[34], v);
    atomicXor(counters.slots[35], v);
    atomicMin(counters.balance, int(v) - 100);
}
