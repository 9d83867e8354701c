#version 450
// Shared-memory atomics of every kind on uint and int counters.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0, std430) buffer Results { uint u[8]; int i[4]; } results;
shared uint counters[4];
shared int signedCounter;
void main() {
    uint lane = gl_LocalInvocationIndex;
    if (lane == 0u) {
        counters[0] = 0u; counters[1] = 0xFFFFFFFFu; counters[2] = 0u; counters[3] = 0u;
        signedCounter = 0;
    }
    barrier();
    atomicAdd(counters[0], lane);
    atomicMin(counters[1], lane);
    atomicMax(counters[2], lane);
    atomicOr(counters[3], 1u << (lane & 31u));
    atomicAnd(counters[3], ~(1u << ((lane + 7u) & 31u)));
    atomicXor(counters[3], lane);
    int before = atomicExchange(signedCounter, int(lane));
    atomicCompSwap(signedCounter, before, -int(lane));
    atomicMin(signedCounter, -5);
    barrier();
    if (lane == 0u) {
        for (int k = 0; k < 4; ++k)
            results.u[k] = counters[k];
        results.i[0] = signedCounter;
    }
}
